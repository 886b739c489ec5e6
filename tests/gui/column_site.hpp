#pragma once
#include <string>

#include "gui/gui_harness.hpp"
#include "gui/loopback_site.hpp"

namespace tessaline::testing {

// Every network's columns start at `path` on `site`, whose certificate every web context
// trusts, and ad blocking is off, so that no filter lists compile beside the test.
void put_columns_on(GuiHarness& harness, const LoopbackSite& site, const std::string& path);

}  // namespace tessaline::testing
