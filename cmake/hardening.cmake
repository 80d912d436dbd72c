# Hardening of the Linux builds, the flags Debian's dpkg-buildflags gives a package: checked on the
# built binary by hardening-check and lintian in CI. Windows builds take none of them: MinGW-w64's
# stack protector needs libssp beside the .exe.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

set(TORVEXA_HARDENING_COMPILE_OPTIONS "")
set(TORVEXA_HARDENING_LINK_OPTIONS "")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # With it, POSITION_INDEPENDENT_CODE links executables with -pie as well.
  check_pie_supported(LANGUAGES CXX)
  list(APPEND TORVEXA_HARDENING_COMPILE_OPTIONS -fstack-protector-strong)
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "TORVEXA_HAS${flag}" result)
    check_cxx_compiler_flag(${flag} ${result})
    if(${result})
      list(APPEND TORVEXA_HARDENING_COMPILE_OPTIONS ${flag})
    endif()
  endforeach()
  # The checked library calls need the optimiser's object sizes; the sanitizers check those
  # calls themselves and miss what the checked variants do.
  if(NOT TORVEXA_SANITIZE)
    list(APPEND TORVEXA_HARDENING_COMPILE_OPTIONS
         "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>" "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
  endif()
  list(APPEND TORVEXA_HARDENING_LINK_OPTIONS "LINKER:-z,relro,-z,now")
endif()

# The hardening flags on a target of the project's own.
function(torvexa_harden target)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${target} PRIVATE ${TORVEXA_HARDENING_COMPILE_OPTIONS})
    target_link_options(${target} PRIVATE ${TORVEXA_HARDENING_LINK_OPTIONS})
  endif()
endfunction()
