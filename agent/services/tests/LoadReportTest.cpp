/*
 * Checks the arithmetic that turns two counter samples and one set of instant readings into a load
 * report. Rates and shares come from the difference between the samples, so equal, reversed and
 * wrapped samples are the edge cases, while instant readings are only bounded and rounded. The
 * helpers are also called directly with small figures. Last, message() is checked for values sent
 * as null and keys left out altogether.
 */
#include "agent/services/LoadReport.hpp"

#include <gtest/gtest.h>

namespace halvern::agent::services {
namespace {

// Counter times are nanoseconds here, so rates per second depend on this scale.
constexpr uint64_t kSecond = 1'000'000'000;

LoadCounters at(uint64_t time) {
  LoadCounters c;
  c.time = time;
  return c;
}

TEST(LoadReportTest, SameCountersGiveZeroes) {
  LoadCounters c = at(5 * kSecond);
  c.cpuUser = 100;
  c.diskRead = 1000;
  c.diskBusyTime = 10;
  // The same sample on both sides means no elapsed time: rates become 0 without a division, and
  // diskBusy is absent because no share can be worked out.
  const auto r = LoadMath::report(c, c, {});
  EXPECT_EQ(r.cpu, 0);
  EXPECT_EQ(r.diskReadBps, 0);
  EXPECT_EQ(r.netOutBps, 0);
  EXPECT_EQ(r.diskBusy, std::nullopt);
}

TEST(LoadReportTest, LaterSampleWithEarlierTime) {
  LoadCounters p = at(5 * kSecond);
  LoadCounters c = at(4 * kSecond);
  c.cpuUser = 50;
  c.cpuIdle = 50;
  c.netIn = 1'000'000;
  p.diskBusyTime = 0;
  c.diskBusyTime = 100;
  // Time runs backwards here, so the network rate is 0 although a million bytes were added, and
  // diskBusy is absent. The CPU share needs ticks and not time, so 50 of 100 ticks still gives 50.
  const auto r = LoadMath::report(p, c, {});
  EXPECT_EQ(r.netInBps, 0);
  EXPECT_EQ(r.diskBusy, std::nullopt);
  EXPECT_EQ(r.cpu, 50);
}

TEST(LoadReportTest, Cpu) {
  struct Case {
    const char* name;
    uint32_t userFrom, userTo, idle;
    int64_t cpu;
  };
  // The share is user ticks over all ticks, rounded to a whole percent. The tick counters are 32
  // bits wide and may wrap: from 4294967290 it is 6 steps to zero and 5 more to the new value, 11
  // ticks in all. With no ticks at all the result is 0 and nothing is divided by zero.
  const Case cases[] = {
      {"wrapped user ticks count 11", 4294967290u, 5, 0, 100},
      {"99.5 percent reports 100", 0, 995, 5, 100},
      {"0.4 percent reports 0", 0, 4, 996, 0},
      {"half", 0, 10, 10, 50},
      {"no ticks at all", 7, 7, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadCounters p = at(0), n = at(kSecond);
    p.cpuUser = c.userFrom;
    n.cpuUser = c.userTo;
    n.cpuIdle = c.idle;
    EXPECT_EQ(LoadMath::report(p, n, {}).cpu, c.cpu);
  }
}

TEST(LoadReportTest, BoundsOfInstantFigures) {
  struct Case {
    const char* name;
    LoadInstant instant;
    std::optional<int64_t> gpu;
    int64_t used, total;
    std::optional<double> temperature;
    std::optional<FanMath::Reading> fan;
  };
  auto instant = [](std::optional<int64_t> gpu, int64_t used, int64_t total, std::optional<double> temp,
                    std::optional<FanMath::Reading> fan) {
    LoadInstant i;
    i.gpu = gpu;
    i.memoryUsed = used;
    i.memoryTotal = total;
    i.temperature = temp;
    i.fan = fan;
    return i;
  };
  // GPU load is clamped to 0 to 100, and used memory to between 0 and the total, which itself is
  // at least 0. Temperatures are rounded to a tenth, so 45.25 gives 45.3, but the limit applies to
  // the raw value: 0.05 would round to an acceptable 0.1 and is still absent. An implausible fan
  // reading is dropped whole, while a standing fan at 0 is kept.
  const Case cases[] = {
      {"gpu above 100", instant(150, 1, 2, 45.25, FanMath::Reading{0, 5000}), 100, 1, 2, 45.3,
       FanMath::Reading{0, 5000}},
      {"gpu below 0", instant(-3, 3, 2, 0.1, FanMath::Reading{25000, 5000}), 0, 2, 2, 0.1, std::nullopt},
      {"absent stays absent", instant(std::nullopt, 5, -1, 130.04, FanMath::Reading{1200, 0}), std::nullopt, 0, 0,
       std::nullopt, std::nullopt},
      {"temperature too low", instant(std::nullopt, -5, 10, 0.05, std::nullopt), std::nullopt, 0, 10, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = LoadMath::report(at(0), at(kSecond), c.instant);
    EXPECT_EQ(r.gpu, c.gpu);
    EXPECT_EQ(r.memoryUsed, c.used);
    EXPECT_EQ(r.memoryTotal, c.total);
    EXPECT_EQ(r.temperature, c.temperature);
    EXPECT_EQ(r.fan, c.fan);
  }
}

TEST(LoadReportTest, Rates) {
  // The samples lie two seconds apart, so each difference is halved.
  LoadCounters p = at(0), c = at(2 * kSecond);
  p.diskWrite = 0;
  c.diskWrite = 5;  // 2.5 rounds away from zero
  p.netOut = 1000;
  // A byte counter that falls gives a rate of 0 and is not taken as wrapped, unlike the CPU ticks.
  c.netOut = 900;  // went back
  const auto r = LoadMath::report(p, c, {});
  EXPECT_EQ(r.diskWriteBps, 3);
  EXPECT_EQ(r.netOutBps, 0);
}

TEST(LoadReportTest, DiskBusyAndLink) {
  // Busy time grew by 250 ms in 500 ms, which is 50 percent. The same growth in 100 ms would be
  // 250 percent and is capped at 100.
  EXPECT_EQ(LoadMath::diskBusy(1'000'000'000, 1'250'000'000, 500'000'000), 50.0);
  EXPECT_EQ(LoadMath::diskBusy(1'000'000'000, 1'250'000'000, 100'000'000), 100.0);
  // A counter that went back gives no figure, whereas one that stood still gives a true 0.
  EXPECT_EQ(LoadMath::diskBusy(5, 4, 100), std::nullopt);
  EXPECT_EQ(LoadMath::diskBusy(5, 5, 100), 0.0);
  EXPECT_EQ(LoadMath::diskBusy(std::nullopt, 5, 100), std::nullopt);
  EXPECT_EQ(LoadMath::diskBusy(1, 5, 0), std::nullopt);

  EXPECT_EQ(LoadMath::linkMbps(1'000'000'000), 1000);
  // The speed is rounded to whole megabits first: 400,000 gives 0 and is absent, 500,000 gives 1
  // and is kept. A value above the accepted range is absent too.
  EXPECT_EQ(LoadMath::linkMbps(400'000), std::nullopt);
  EXPECT_EQ(LoadMath::linkMbps(500'000), 1);
  EXPECT_EQ(LoadMath::linkMbps(400'000'500'000), std::nullopt);
  EXPECT_EQ(LoadMath::linkMbps(0), std::nullopt);
}

TEST(LoadReportTest, SmallReadings) {
  EXPECT_EQ(LoadMath::pressure(1), LoadReport::Pressure::normal);
  // The levels are not an ordered scale: 3 is an unlisted value and counts as normal, although 2
  // is warning and 4 is critical.
  EXPECT_EQ(LoadMath::pressure(3), LoadReport::Pressure::normal);
  EXPECT_EQ(LoadMath::pressure(2), LoadReport::Pressure::warning);
  EXPECT_EQ(LoadMath::pressure(4), LoadReport::Pressure::critical);
  EXPECT_EQ(LoadMath::thermal(0), LoadReport::Thermal::nominal);
  EXPECT_EQ(LoadMath::thermal(2), LoadReport::Thermal::serious);
  EXPECT_EQ(LoadMath::thermal(7), LoadReport::Thermal::critical);

  using D = LoadMath::DriveTimes;
  // Both times of the internal drive are added, 5 + 7 = 12, and the external one is ignored. On
  // the next line one drive lacks a time and the other a location, so nothing can be summed and
  // the result is absent, not 0.
  EXPECT_EQ(LoadMath::internalDiskTime({D{5, 7, "Internal"}, D{100, 100, "External"}}), 12u);
  EXPECT_EQ(LoadMath::internalDiskTime({D{5, std::nullopt, "Internal"}, D{5, 5, std::nullopt}}), std::nullopt);

  // Ten pages of 16,384 bytes make 163,840. The next two cases overflow, one in the product and
  // one already in the sum of pages, and must stop at the largest value and not wrap to a small
  // one.
  EXPECT_EQ(LoadMath::memoryUsed(2, 3, 5, 16384), 163840);
  EXPECT_EQ(LoadMath::memoryUsed(1ull << 62, 1ull << 62, 0, 4096), INT64_MAX);
  EXPECT_EQ(LoadMath::memoryUsed(UINT64_MAX, 1, 0, 1), INT64_MAX);
}

TEST(LoadReportTest, Message) {
  LoadReport r;
  r.cpu = 12;
  r.memoryTotal = 100;
  auto m = r.message();
  EXPECT_EQ(m["type"], "load");
  EXPECT_TRUE(m["gpu"].is_null());
  EXPECT_TRUE(m["temperature"].is_null());
  EXPECT_TRUE(m["fan"].is_null());
  EXPECT_FALSE(m.contains("diskBusy"));
  EXPECT_FALSE(m.contains("linkMbps"));
  // Thirteen keys are there from the start, some of them null. diskBusy and linkMbps appear once
  // they have a value, which makes the 15 below.
  EXPECT_EQ(m.size(), 13u);

  r.temperature = 45.3;
  r.diskBusy = 45.0;
  r.fan = FanMath::Reading{1200, 6000};
  r.linkMbps = 1000;
  r.memoryPressure = LoadReport::Pressure::warning;
  r.thermal = LoadReport::Thermal::fair;
  m = r.message();
  EXPECT_EQ(m["temperature"].dump(), "45.3");
  // A whole percentage is written without a fraction.
  EXPECT_EQ(m["diskBusy"].dump(), "45");
  EXPECT_EQ(m["fan"].dump(), R"({"maxRpm":6000,"rpm":1200})");
  EXPECT_EQ(m["linkMbps"], 1000);
  EXPECT_EQ(m["memoryPressure"], "warning");
  EXPECT_EQ(m["thermal"], "fair");
  EXPECT_EQ(m.size(), 15u);
}

}  // namespace
}  // namespace halvern::agent::services
