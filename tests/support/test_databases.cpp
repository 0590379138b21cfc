/*
 * Forwards the folder and template choice to korvane_db, with replace always switched on.
 */
#include "support/test_databases.h"

#include "db_setup.h"

void create_test_databases(const std::string& dir, bool with_templates) {
    korvane_db::Options options;
    options.templates = with_templates;
    options.replace = true;
    korvane_db::create_databases(dir, options);
}
