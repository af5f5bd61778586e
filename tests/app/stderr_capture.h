// Captures what the code under test writes to standard error.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support.h"

class StderrCapture {
public:
    StderrCapture() : path_(dir_.file("stderr"))
    {
        std::fflush(stderr);
        saved_ = dup(2);
        FILE *f = std::fopen(path_.c_str(), "w");
        dup2(fileno(f), 2);
        std::fclose(f);
    }
    ~StderrCapture() { restore(); }

    // Stops capturing and returns everything written.
    std::string text()
    {
        restore();
        return trevo_test::read_file(path_);
    }

private:
    void restore()
    {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }

    trevo_test::TempDir dir_;
    std::string path_;
    int saved_ = -1;
};
