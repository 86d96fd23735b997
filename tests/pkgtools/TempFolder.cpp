/*
 * Makes and removes a private folder for each test and gives tests file helpers: writeFile creates
 * parent folders and sets an exact mode, readFile returns a file's bytes, and describeTree renders
 * a sorted snapshot of a tree so that two states can be compared as strings.
 */
#include "TempFolder.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include <stdlib.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace tarvextest
{

TempFolder::TempFolder()
{
    const char* base = std::getenv ("TMPDIR");
    // TMPDIR is used only when set and non-empty; mkdtemp replaces the six X characters in the
    // buffer itself.
    std::string pattern = std::string (base != nullptr && *base != '\0' ? base : "/tmp") + "/tarvex-test-XXXXXX";

    if (::mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("mkdtemp failed");

    // Canonical form removes symlinks in the base, so every path built later is absolute and free
    // of them.
    folder = fs::canonical (pattern).string();
}

TempFolder::~TempFolder()
{
    // Every error is ignored so that the destructor never throws while tests unwind.
    std::error_code ignored;

    // Tests may leave folders without write permission; open them up before removing.
    for (auto it = fs::recursive_directory_iterator (folder, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment (ignored))
        if (it->is_directory (ignored) && !it->is_symlink (ignored))
            fs::permissions (it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);

    fs::remove_all (folder, ignored);
}

void writeFile (const std::string& path, const std::string& data, int mode)
{
    // Missing parent folders are created first, so a test can write "a/b/c" in a fresh folder.
    fs::create_directories (fs::path (path).parent_path());
    {
        std::ofstream out (path, std::ios::binary | std::ios::trunc);
        out.write (data.data(), (std::streamsize) data.size());

        // Checked before closing, so a failed write throws instead of leaving a short file behind.
        if (!out)
            throw std::runtime_error ("cannot write " + path);
    }
    ::chmod (path.c_str(), (mode_t) mode);
}

std::string readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string describeTree (const std::string& folder)
{
    // The iteration order of a directory is unspecified; the set sorts the lines so equal trees
    // give equal strings.
    std::set<std::string> lines;
    std::error_code ignored;

    for (auto it = fs::recursive_directory_iterator (folder, ignored); it != fs::recursive_directory_iterator();
         it.increment (ignored))
    {
        struct stat info
        {
        };
        ::lstat (it->path().c_str(), &info);
        const auto relative = fs::relative (it->path(), folder).string();
        std::ostringstream line;
        line << relative << " "
             << (S_ISDIR (info.st_mode)   ? "dir"
                 : S_ISLNK (info.st_mode) ? "link"
                                          : "file")
             << " " << std::oct << (info.st_mode & 07777) << std::dec << " "
             << (S_ISDIR (info.st_mode) ? 0 : info.st_size);
        lines.insert (line.str());
    }

    std::string all;

    for (const auto& l : lines)
        all += l + "\n";

    return all;
}

} // namespace tarvextest
