#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "lib/error.hpp"

namespace tessaline::testing {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& name = "tessaline-test") {
        std::string templ = "/tmp/" + name + ".XXXXXX";
        if (!mkdtemp(templ.data())) throw Error("cannot make a temporary folder");
        m_path = templ;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace tessaline::testing
