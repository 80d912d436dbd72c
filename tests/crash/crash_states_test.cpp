// The replay of recorded writes: a fault here would hide a fault of the tool (a write left out
// of a state that must hold it) or invent one (a state no disk could be in).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "crash/crash_states.hpp"
#include "crash/write_log.hpp"
#include "support/scratch_directory.hpp"

namespace torvexa::crash {
namespace {

using testing::ScratchDirectory;

Record Write(std::uint64_t offset, const std::string& bytes) {
  return {RecordKind::kWrite, offset, bytes.size(), bytes};
}
Record Zero(std::uint64_t offset, std::uint64_t length) { return {RecordKind::kZero, offset, length, {}}; }
Record Barrier() { return {RecordKind::kBarrier, 0, 0, {}}; }
Record Marker(const std::string& text) { return {RecordKind::kMarker, 0, text.size(), text}; }

// The log as the recorder writes it.
std::string Encoded(const std::vector<Record>& records) {
  std::string bytes;
  for (const Record& record : records) {
    const RecordHeader header{static_cast<char>(record.kind), record.offset, record.length};
    bytes.append(reinterpret_cast<const char*>(&header), sizeof header);
    bytes += record.payload;
  }
  return bytes;
}

std::map<std::string, CrashState> ByName(const std::vector<CrashState>& states) {
  std::map<std::string, CrashState> named;
  for (const CrashState& state : states) EXPECT_TRUE(named.emplace(state.name, state).second) << state.name;
  return named;
}

TEST(WriteLog, ReadsBackEveryKindOfRecordInOrder) {
  const ScratchDirectory scratch;
  const std::vector<Record> records = {Write(4096, std::string("\0\1\2\377", 4)),
                                       Barrier(),
                                       Marker("start"),
                                       Zero(1 << 20, 8192),
                                       Write(0, "x"),
                                       Marker("end")};
  scratch.Write("log", Encoded(records));
  const std::vector<Record> read = ReadWriteLog(scratch / "log");
  ASSERT_EQ(read.size(), records.size());
  for (std::size_t at = 0; at < records.size(); ++at) {
    EXPECT_EQ(read[at].kind, records[at].kind) << at;
    EXPECT_EQ(read[at].offset, records[at].offset) << at;
    EXPECT_EQ(read[at].length, records[at].length) << at;
    EXPECT_EQ(read[at].payload, records[at].payload) << at;
  }
}

TEST(WriteLog, RefusesALogThatEndsInsideARecord) {
  const ScratchDirectory scratch;
  const std::string whole = Encoded({Write(0, "abcdef"), Barrier()});
  for (const std::size_t cut : {std::size_t{3}, sizeof(RecordHeader) + 2}) {
    scratch.Write("log", whole.substr(0, cut));
    EXPECT_THROW(ReadWriteLog(scratch / "log"), std::runtime_error) << "cut at " << cut;
  }
  EXPECT_THROW(ReadWriteLog(scratch / "missing"), std::runtime_error);
}

TEST(CrashStates, BarriersPrefixesAndSubsetsFromTheStartOfTheRun) {
  // 0:W 1:F 2:start 3:W 4:W 5:F 6:W 7:end 8:F 9:W 10:W
  const std::vector<Record> records = {Write(0, "a"), Barrier(),     Marker("start"), Write(1, "b"),
                                       Write(2, "c"), Barrier(),     Write(3, "d"),   Marker("end"),
                                       Barrier(),     Write(4, "e"), Write(5, "f")};
  const std::map<std::string, CrashState> states = ByName(EnumerateCrashStates(records, {4, 7}));

  struct Expected {
    std::size_t durableEnd;
    std::vector<std::size_t> pending;
    bool after;
  };
  // The whole window after a barrier is the next barrier's state, so it is not repeated; after
  // the last barrier it is the final state. Of two writes, the only subset that is neither empty,
  // nor whole, nor a prefix is the second alone.
  const std::map<std::string, Expected> expected = {
      {"b0", {1, {}, false}},       {"b0+1", {1, {3}, false}}, {"b0~1", {1, {4}, false}},
      {"b1", {5, {}, true}},        {"b2", {8, {}, true}},     {"b2+1", {8, {9}, true}},
      {"b2+2", {8, {9, 10}, true}}, {"b2~1", {8, {10}, true}},
  };
  ASSERT_EQ(states.size(), expected.size());
  for (const auto& [name, want] : expected) {
    ASSERT_TRUE(states.contains(name)) << name;
    const CrashState& state = states.at(name);
    EXPECT_EQ(state.durableEnd, want.durableEnd) << name;
    EXPECT_EQ(state.pending, want.pending) << name;
    EXPECT_EQ(state.afterRunEnd, want.after) << name;
  }
}

TEST(CrashStates, EveryStateHoldsAllWritesBeforeItsBarrierAndOnlyWritesUpToTheNext) {
  std::mt19937 random(3);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same log on every run
  std::vector<Record> records;
  records.reserve(400);
  for (int at = 0; at < 400; ++at) {
    records.push_back(random() % 5 == 0 ? Barrier() : Write(random() % 64, "w"));
  }
  const std::vector<CrashState> states = EnumerateCrashStates(records, {3, 11});
  std::size_t barriers = 0;
  for (const Record& record : records) barriers += record.kind == RecordKind::kBarrier ? 1 : 0;
  ASSERT_GT(states.size(), barriers);
  for (const CrashState& state : states) {
    ASSERT_TRUE(state.durableEnd == 0 || records[state.durableEnd].kind == RecordKind::kBarrier)
        << state.name;
    // Strictly after the barrier, or from the very first record when the log has none before.
    std::ptrdiff_t previous = static_cast<std::ptrdiff_t>(state.durableEnd) - (state.durableEnd == 0 ? 1 : 0);
    for (const std::size_t write : state.pending) {
      ASSERT_GT(static_cast<std::ptrdiff_t>(write), previous) << state.name;
      ASSERT_EQ(records[write].kind, RecordKind::kWrite) << state.name;
      for (std::size_t between = state.durableEnd + 1; between < write; ++between) {
        ASSERT_NE(records[between].kind, RecordKind::kBarrier) << state.name << " skips a barrier";
      }
      previous = static_cast<std::ptrdiff_t>(write);
    }
  }
}

TEST(CrashStates, WithoutMarkersEveryBarrierCountsAndNoneIsAfterTheEnd) {
  const std::vector<Record> records = {Write(0, "a"), Barrier(), Write(1, "b"), Barrier()};
  const std::vector<CrashState> states = EnumerateCrashStates(records, {0, 1});
  const std::map<std::string, CrashState> named = ByName(states);
  EXPECT_EQ(named.size(), 3U);
  EXPECT_TRUE(named.contains("b0") && named.contains("b1") && named.contains("b2"));
  for (const CrashState& state : states) EXPECT_FALSE(state.afterRunEnd) << state.name;
}

TEST(StateImage, AppliesTheStatesWritesInOrderOnACopyOfTheBase) {
  const ScratchDirectory scratch;
  std::string base(3 << 20, '\0');
  for (std::size_t at = 2 << 20; at < base.size(); ++at) base[at] = static_cast<char>('A' + at % 26);
  {
    // A hole at the start and data after it, as in an image a file system was made on.
    std::ofstream file(scratch / "base", std::ios::binary);
    file.seekp(2 << 20);
    file.write(base.data() + (2 << 20), 1 << 20);
  }
  const std::vector<Record> records = {
      Write(10, "first"),  Write(12, "XY"),      Barrier(), Write(100, "left out"),
      Zero(2 << 20, 4096), Write(200, "second"), Barrier()};
  const std::vector<CrashState> states = EnumerateCrashStates(records, {0, 1});

  struct Case {
    std::string name;
    std::vector<std::pair<std::size_t, std::string>> changes;
    bool zeroed;
  };
  const std::vector<Case> cases = {
      {"b0", {}, false},
      {"b1", {{10, "fiXYt"}}, false},
      {"b1+1", {{10, "fiXYt"}, {100, "left out"}}, false},
      {"b1+2", {{10, "fiXYt"}, {100, "left out"}}, true},
      {"b2", {{10, "fiXYt"}, {100, "left out"}, {200, "second"}}, true},
  };
  for (const Case& test : cases) {
    const auto state =
        std::find_if(states.begin(), states.end(), [&](const CrashState& s) { return s.name == test.name; });
    ASSERT_NE(state, states.end()) << test.name;
    // The same image file each time, as the check reuses it: nothing of the last state may stay.
    BuildStateImage(records, *state, scratch / "base", scratch / "image");
    std::string want = base;
    for (const auto& [offset, bytes] : test.changes) want.replace(offset, bytes.size(), bytes);
    if (test.zeroed) want.replace(2 << 20, 4096, std::string(4096, '\0'));
    EXPECT_EQ(scratch.Read("image"), want) << test.name;
  }
}

TEST(StateImage, WhatStillWritesToTheLastStateCannotReachTheNext) {
  // A loop device is let go of asynchronously; writes of the last state's mount may come late.
  const ScratchDirectory scratch;
  scratch.Write("base", std::string(8192, 'o'));
  const std::vector<Record> records = {Write(0, "new"), Barrier()};
  const std::vector<CrashState> states = EnumerateCrashStates(records, {0, 1});
  ASSERT_EQ(states.size(), 2U);
  BuildStateImage(records, states[0], scratch / "base", scratch / "image");
  const int lastState = open((scratch / "image").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(lastState, 0);
  BuildStateImage(records, states[1], scratch / "base", scratch / "image");
  EXPECT_EQ(pwrite(lastState, "late", 4, 4096), 4);
  close(lastState);
  EXPECT_EQ(scratch.Read("image"), "new" + std::string(8189, 'o'));
}

}  // namespace
}  // namespace torvexa::crash
