#pragma once

#include <string>

namespace tarvextest
{

/** A fresh folder under the system's temporary folder, removed with everything in it. */
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();

    const std::string& path() const noexcept { return folder; }

    /** path() + "/" + relative */
    std::string operator/ (const std::string& relative) const { return folder + "/" + relative; }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

private:
    std::string folder;
};

/** Writes data to path, creating the missing parent folders. */
void writeFile (const std::string& path, const std::string& data, int mode = 0644);

/** The whole content of a file; empty if it cannot be read. */
std::string readFile (const std::string& path);

/** Every entry under folder as "relative/path type mode size", sorted: a snapshot to compare. */
std::string describeTree (const std::string& folder);

} // namespace tarvextest
