#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <boost/filesystem.hpp>

namespace VaelstorTest {

// Everything the library's log files below `dir` hold, read back for tests that
// look for secrets in a whole debug log.
inline std::string readLibraryLogs(const boost::filesystem::path &dir)
{
    namespace fs = boost::filesystem;
    std::string text;
    if (!fs::exists(dir))
        return text;
    for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
        const std::string name = it->path().filename().string();
        if (!fs::is_regular_file(it->path()) || name.rfind("libvaelstor_", 0) != 0)
            continue;
        std::ifstream in(it->path().string(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        text += content.str();
    }
    return text;
}

} // namespace VaelstorTest
