#pragma once

#include <chrono>
#include <string>

#include "CallerTurns.h"
#include "PeerIdentity.h"

namespace tarvexhelper
{

/** The helper's own copy of a package a client named, made before anything is checked, so that
    the file cannot be swapped between the check and the install, and so that no name the client
    chose reaches the tools.

    The client's file is opened and read by a short-lived reader process that has become the
    client entirely (its user, group and supplementary groups, no capabilities): every permission
    check of the kernel decides as it would for the client itself. It opens the path as O_PATH
    without following a final link, so that nothing is opened yet, then, once it is known to be a
    regular file, reopens it for reading, and streams it through a pipe. A package the client could
    not read itself, or anything that is not a regular file (a device is never opened), is refused.

    The helper never touches the client's file itself, so a read that never returns (a file
    system the client serves) stalls only the reader: the copy ends, and the reader is killed, at
    the deadline or as soon as the client hangs up, whichever comes first.

    The copy goes to the helper's root-only folder under a random name. Its whole size is reserved
    on the disk before a byte is copied, so a sparse file costs what it claims; a package larger
    than the size cap, than half of the free space, or than the free space less a margin is
    refused. Reservations are made one at a time, so each sees the space the others took. While
    copying, the payload's SHA-256 is computed, so that the signature can be checked without
    reading the payload again. The copy is deleted when this object goes away.
*/
class PackageCopy
{
public:
    struct Limits
    {
        unsigned long long maxPackageBytes;
        unsigned long long keepFreeBytes; ///< free space the copy must leave on the helper's disk
        std::chrono::steady_clock::time_point deadline;
        int hangUpWatch = -1; ///< the client's socket: the copy stops when the client hangs up
    };

    /** Copies the file at clientPath; turn is the caller's turn, held until the copy is gone (or,
        if the reader outlives the copy, until the reader has ended).
    */
    PackageCopy (const std::string& packageFolder, const std::string& clientPath, const PeerIdentity& caller,
                 Limits limits, CallerTurns::Turn turn);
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

    /** Removes the copies in the package folder that no running copy of this process owns (left
        by a run that ended abruptly). Only regular files with the helper's name pattern and owner
        are removed.
    */
    static void removeLeftovers (const std::string& packageFolder);

    PackageCopy (const PackageCopy&) = delete;
    PackageCopy& operator= (const PackageCopy&) = delete;

private:
    class Reader;

    bool copy (Reader& reader, unsigned long long size, unsigned long long payloadSize,
               const std::string& packageFolder, const Limits& limits);

    CallerTurns::Turn turn;
    std::string path, payloadSha256, error;
};

} // namespace tarvexhelper
