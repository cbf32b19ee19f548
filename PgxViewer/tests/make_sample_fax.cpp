// Makes the sample fax file anew: pgxviewer_make_sample PgxViewer/samples/fax.dcs
#include "sample_fax.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pgxviewer_make_sample FAX-FILE\n");
        return 2;
    }
    const std::string fax = argv[1];
    // The scratch picture lies beside the fax file, under its name plus ".page.bmp"; an empty
    // result means that all pages were encoded.
    const std::string error = pgxsample::make(fax, fax + ".page.bmp");
    if (!error.empty()) {
        std::fprintf(stderr, "pgxviewer_make_sample: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
