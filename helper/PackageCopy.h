#pragma once

#include <string>

namespace tarvexhelper
{

/** The helper's own copy of a package a client named, made before anything is checked, so
    that the file cannot be swapped between the check and the install, and so that no name the
    client chose reaches the tools.

    The client's file is opened without following a final symlink and must be a regular file;
    the copy is created in the helper's root-only folder under a random name and is deleted
    when this object goes away.
*/
class PackageCopy
{
public:
    PackageCopy (const std::string& packageFolder, const std::string& clientPath);
    ~PackageCopy();

    bool isValid() const noexcept { return !path.empty(); }

    /** The copy's path; empty if the copy failed. */
    const std::string& getPath() const noexcept { return path; }

    /** Why the copy failed. */
    const std::string& getError() const noexcept { return error; }

    /** Prepares the package folder at start: created if missing, owned by the helper, mode 0700,
        and emptied of copies left by an earlier run.
    */
    static bool prepareFolder (const std::string& packageFolder, std::string& error);

    PackageCopy (const PackageCopy&) = delete;
    PackageCopy& operator= (const PackageCopy&) = delete;

private:
    std::string path, error;
};

} // namespace tarvexhelper
