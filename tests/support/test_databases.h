// Both database files of a cabinet in a test's folder, made by the same code as the
// schema tool: every table, the start rows and, when asked, the charge templates.
#pragma once

#include <string>

void create_test_databases(const std::string& dir, bool with_templates = false);
