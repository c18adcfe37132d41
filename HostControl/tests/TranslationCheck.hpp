#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostControl/HostLocalization.hpp"

namespace halvern::host_control::testing {

// Every text `collect` gives reads otherwise in `locale` than in English.
template <typename Collect>
void expectTranslated(Collect collect, const char* locale) {
  std::vector<std::string> english, other;
  {
    HostLocalization::Override en("en");
    english = collect();
  }
  {
    HostLocalization::Override tr(locale);
    other = collect();
  }
  ASSERT_EQ(english.size(), other.size());
  for (size_t i = 0; i < english.size(); ++i) {
    SCOPED_TRACE(english[i]);
    EXPECT_NE(english[i], other[i]);
  }
}

}  // namespace halvern::host_control::testing
