// The demo tables: customers, products and orders with indexes and a memo
// field, filled from a fixed seed, registered with views and joins.
#pragma once

#include <string>
#include <vector>

#include "dictionary/dictionary.h"

namespace kv::app::dict {

constexpr int kDemoCustomers = 240;
constexpr int kDemoProducts = 48;
constexpr int kDemoOrders = 720;

// The demo's files in the spelling the engine creates them under.
std::vector<std::string> demo_file_names();

// Creates the demo tables and their indexes in dir (replacing any of the
// same names) and registers them, their views and their joins in the open
// dictionary.  False with a message in `error` on any failure.
bool create_demo(const std::string &dir, Dictionary &dictionary, std::string &error);

}  // namespace kv::app::dict
