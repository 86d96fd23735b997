/*
 * Writes files and folders that only the current user can reach, using POSIX calls directly.
 * Appended files are created with mode 0600 and folders are forced to 0700. A whole-file
 * replacement is written to a fresh hidden sibling and renamed over the target, so readers see
 * either the old or the new contents. O_NOFOLLOW on each open refuses a symbolic link as the last
 * path component.
 */
#include "platform/PrivateFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
namespace
{
    /** Writes all `size` bytes to `fd`, going on after interruptions and partial writes. */
    bool writeWhole (int fd, const void* bytes, size_t size)
    {
        auto* data = static_cast<const char*> (bytes);

        while (size > 0)
        {
            const auto written = ::write (fd, data, size);

            if (written < 0 && errno == EINTR)
                continue;

            // A write that returns 0 counts as failure, so a descriptor that accepts nothing
            // cannot loop forever.
            if (written <= 0)
                return false;

            // Example: with size 10 and a write of 4, the next write starts at data + 4 with 6
            // bytes to go.
            data += written;
            size -= (size_t) written;
        }

        return true;
    }
} // namespace

bool PrivateFiles::makeFilePrivate (const juce::File& file)
{
    // Mode 0600 gives the owner read and write and nothing to group or others, and clears any
    // execute or special bits.
    return ::chmod (file.getFullPathName().toRawUTF8(), S_IRUSR | S_IWUSR) == 0;
}

bool PrivateFiles::appendText (const juce::File& file, const juce::String& text)
{
    // Mode 0600 applies only when the file is created; an existing file keeps its mode. O_APPEND
    // puts each write at the current end, even with other writers.
    const int fd =
        ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);

    if (fd < 0)
        return false;

    const bool ok = writeWhole (fd, text.toRawUTF8(), text.getNumBytesAsUTF8());
    // close is evaluated first, so the descriptor is released even after a failed write, and a
    // close error also fails the call.
    return ::close (fd) == 0 && ok;
}

bool PrivateFiles::createPrivateFolder (const juce::File& folder)
{
    // Parents get default permissions and only the last folder is restricted. mkdir's result is
    // ignored because an existing folder is handled by the checks below.
    const auto path = folder.getFullPathName();

    if (path.isEmpty())
        return false;

    (void) folder.getParentDirectory().createDirectory();
    (void) ::mkdir (path.toRawUTF8(), 0700);

    // An existing folder is made private too, whatever mode it had; it must be a real folder of
    // this user's, not a link to one somewhere else.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
        return false;

    struct stat info
    {
    };
    // The owner check and chmod act on the opened descriptor, so they apply to the folder that was
    // opened. Masking with 07777 takes in the setuid, setgid and sticky bits, so 01700 is reset to
    // 0700 while an exact 0700 skips the chmod. A folder owned by another user fails.
    const bool ok = ::fstat (fd, &info) == 0 && info.st_uid == ::getuid() &&
                    ((info.st_mode & 07777) == 0700 || ::fchmod (fd, 0700) == 0);
    (void) ::close (fd);
    return ok;
}

bool PrivateFiles::replaceWithPrivateText (const juce::File& file, const juce::String& text)
{
    juce::MemoryOutputStream bytes;
    // Written as UTF-8 without a byte-order mark, with line breaks written as \r\n.
    bytes.writeText (text, false, false, "\r\n");
    return replaceWithPrivateData (file, bytes.getData(), bytes.getDataSize());
}

bool PrivateFiles::replaceWithPrivateData (const juce::File& file, const void* bytes, size_t size)
{
    // Example: settings.json gets a sibling such as .settings.json.<uuid>. It sits in the same
    // folder, so the rename stays within one filesystem.
    const auto temporary = file.getSiblingFile ("." + file.getFileName() + "." + juce::Uuid().toDashedString());
    const auto temporaryPath = temporary.getFullPathName();

    // O_EXCL fails rather than reuse a file already at that name.
    const int fd = ::open (temporaryPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);

    if (fd < 0)
        return false;

    bool ok = writeWhole (fd, bytes, size);
    ok = (::close (fd) == 0) && ok;
    ok = ok && ::rename (temporaryPath.toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;

    // The temporary is removed on any failure, so the target is either untouched or wholly
    // replaced.
    if (!ok)
        (void) ::unlink (temporaryPath.toRawUTF8());

    return ok;
}
} // namespace platform
