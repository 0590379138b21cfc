// korvane-db: creates the cabinet's two database files with the full schema and the rows
// the plug-in needs to start.
#include <iostream>
#include <string>

#include "db_setup.h"

namespace {
// The stream is a parameter because help that was asked for goes to standard output, and the text
// after a wrong call to standard error.
void usage(std::ostream& out) {
    out << "usage: korvane-db [--templates] [--force] [FOLDER]\n"
           "Creates QTXDevice_history.db and QTXDevice.db in FOLDER (default: the working folder)\n"
           "with every table, the system settings, the backend record, the cycle record, eight\n"
           "discharge templates and sixteen identity calibration records.\n"
           "  --templates  also eight charge templates for each of the three channels\n"
           "  --force      replace files that exist\n";
}
}  // namespace

// Reads all arguments before it touches the disk. The exit code is 0 for success or help, 1 when
// creating the databases throws and 2 for a wrong command line.
int main(int argc, char** argv) {
    korvane_db::Options options;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--templates") {
            options.templates = true;
        } else if (a == "--force") {
            options.replace = true;
        } else if (a == "-h" || a == "--help") {
            usage(std::cout);
            return 0;
        } else if (!a.empty() && a[0] != '-' && folder.empty()) {
            // Only one folder is taken: a second name, an empty argument or an unknown option ends
            // in the usage text. A folder whose name begins with a dash can be given as ./-name.
            folder = a;
        } else {
            usage(std::cerr);
            return 2;
        }
    }
    try {
        korvane_db::create_databases(folder, options);
    } catch (const std::exception& e) {
        std::cerr << "korvane-db: " << e.what() << "\n";
        return 1;
    }
    std::cout << "korvane-db: databases created in " << (folder.empty() ? "." : folder)
              << (options.templates ? " with charge templates" : "") << "\n";
    return 0;
}
