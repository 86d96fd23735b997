#pragma once

#include <string>

#include "PeerIdentity.h"

namespace tarvexhelper
{

/** The helper's own copy of a package a client named, made before anything is checked, so that
    the file cannot be swapped between the check and the install, and so that no name the client
    chose reaches the tools.

    The client's path is opened with the client's own file-system identity (CallerFileAccess):
    first as O_PATH without following a final link, so that nothing is opened yet, then, once it is
    known to be a regular file, reopened for reading. A package the client could not read itself,
    or anything that is not a regular file (a device is never opened), is refused.

    The copy goes to the helper's root-only folder under a random name; its whole size is reserved
    on the disk before a byte is copied, packages beyond a size cap are refused, and a margin of
    free space is always left. While copying, the payload's SHA-256 is computed, so that the
    signature can be checked without reading the payload again. The copy is deleted when this
    object goes away.

    Callers make one copy at a time (the helper installs one package at a time), so the free-space
    check and the reservation cannot race another copy.
*/
class PackageCopy
{
public:
    struct Limits
    {
        unsigned long long maxPackageBytes;
        unsigned long long keepFreeBytes; ///< free space the copy must leave on the helper's disk
    };

    PackageCopy (const std::string& packageFolder, const std::string& clientPath, const PeerIdentity& caller,
                 Limits limits);
    ~PackageCopy();

    bool isValid() const noexcept { return !path.empty(); }

    /** The copy's path; empty if the copy failed. */
    const std::string& getPath() const noexcept { return path; }

    /** The SHA-256 of the payload (the package without its signature and trailer), in hexadecimal. */
    const std::string& getPayloadSha256() const noexcept { return payloadSha256; }

    /** Why the copy failed. */
    const std::string& getError() const noexcept { return error; }

    /** Prepares the package folder at start: created if missing, owned by the helper, mode 0700,
        and emptied of copies left by an earlier run.
    */
    static bool prepareFolder (const std::string& packageFolder, std::string& error);

    PackageCopy (const PackageCopy&) = delete;
    PackageCopy& operator= (const PackageCopy&) = delete;

private:
    bool copy (int source, unsigned long long size, unsigned long long payloadSize, const std::string& packageFolder,
               Limits limits);

    std::string path, payloadSha256, error;
};

} // namespace tarvexhelper
