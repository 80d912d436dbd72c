# Hardening of the Linux builds, the flags Debian's dpkg-buildflags gives a package with
# hardening=+all: checked on the built binary by hardening-check and lintian in CI. A flag that
# CXXFLAGS or LDFLAGS already hold (as in the Debian package's build, where dpkg-buildflags sets
# them) is not added again. Windows builds take none of them: MinGW-w64's stack protector needs
# libssp beside the .exe.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

# Whether the flags given at configure time hold a flag (or a flag that starts with prefix).
function(torvexa_flags_hold flags prefix result)
  string(FIND " ${flags}" " ${prefix}" position)
  if(position EQUAL -1)
    set(${result} OFF PARENT_SCOPE)
  else()
    set(${result} ON PARENT_SCOPE)
  endif()
endfunction()

set(TORVEXA_HARDENING_COMPILE_OPTIONS "")
set(TORVEXA_HARDENING_LINK_OPTIONS "")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # With it, POSITION_INDEPENDENT_CODE links executables with -pie as well.
  check_pie_supported(LANGUAGES CXX)
  foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    torvexa_flags_hold("${CMAKE_CXX_FLAGS}" "${flag}" given)
    if(given)
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "TORVEXA_HAS${flag}" result)
    check_cxx_compiler_flag(${flag} ${result})
    if(${result})
      list(APPEND TORVEXA_HARDENING_COMPILE_OPTIONS ${flag})
    endif()
  endforeach()
  # The checked library calls need the optimiser's object sizes; the sanitizers check those
  # calls themselves and miss what the checked variants do.
  torvexa_flags_hold("${CMAKE_CXX_FLAGS}" "-D_FORTIFY_SOURCE=" fortify_given)
  if(NOT TORVEXA_SANITIZE AND NOT fortify_given)
    list(APPEND TORVEXA_HARDENING_COMPILE_OPTIONS
         "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>" "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
  endif()
  string(FIND "${CMAKE_EXE_LINKER_FLAGS}" "-z,relro" relro_given)
  string(FIND "${CMAKE_EXE_LINKER_FLAGS}" "-z,now" now_given)
  if(relro_given EQUAL -1 OR now_given EQUAL -1)
    list(APPEND TORVEXA_HARDENING_LINK_OPTIONS "LINKER:-z,relro,-z,now")
  endif()
endif()

# The hardening flags on a target of the project's own.
function(torvexa_harden target)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${target} PRIVATE ${TORVEXA_HARDENING_COMPILE_OPTIONS})
    target_link_options(${target} PRIVATE ${TORVEXA_HARDENING_LINK_OPTIONS})
  endif()
endfunction()
