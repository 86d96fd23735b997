#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pkgtools
{

/** Where a payload may write, judged entry by entry while it is read, and where its symbolic
    links may point, judged once every entry is known.

    A payload writes only inside the folders products install into (platform::InstallLocations
    whose payloads may write there), named by their system paths whether the install is for
    everyone or for one user; the folders above them ("usr", "usr/local", ...) may appear, as
    folders only. In the shared data folder it writes only below one of its vendor's own folders
    (usr/local/share/Tarvex/...): the other folders there are other programs' code and
    configuration. Everything else, such as a top-level "passwd", "usr/local/bin/tool",
    "usr/local/share/dbus-1/..." or the Audio Unit folder, is refused.

    A symbolic link must resolve inside what it belongs to: a link directly in an install folder
    (usr/local/lib/vst3/Alias.vst3) inside that folder, any deeper link inside its bundle (the
    install folder's child that holds it, usr/local/lib/vst3/Foo.vst3, or the vendor's folder).
    Targets are resolved through the payload's other links; absolute targets, and ".." that
    climbs out, are refused.

    Not thread-safe; one object per payload.
*/
class PayloadRules
{
public:
    enum class Kind
    {
        file,
        folder,
        symlink,
        hardlink
    };

    /** Rules for a payload whose vendor owns vendorFolders in the shared data folder (none: the
        payload may not write there at all).
    */
    explicit PayloadRules (std::vector<std::string> vendorFolders = {});

    /** Checks one entry; throws std::runtime_error saying why it is refused. linkTarget is the
        symbolic link's target or the hard link's path in the payload.
    */
    void admit (const std::string& path, Kind kind, const std::string& linkTarget = {});

    /** Checks every symbolic link admitted so far; throws std::runtime_error for the first that
        leaves what it belongs to.
    */
    void checkLinks() const;

    /** Where an admitted entry goes: the index of its install folder in platform::InstallLocations::all
        and its path below that folder. Nothing for the folders above the install folders (and the
        install folders themselves), which are not written.
    */
    struct Place
    {
        std::size_t folder;
        std::string rest;
    };

    static std::optional<Place> placeOf (const std::string& path);

    /** True for a name that can be one folder's name: not empty, no "/", not "." or "..". */
    static bool isPlainName (const std::string& name);

    /** The components of a payload path without "" and "."; throws for "..". */
    static std::vector<std::string> components (const std::string& path);

private:
    using Components = std::vector<std::string>;

    /** How many leading components name the install folder holding path; 0 if none does. */
    static std::size_t installFolderLength (const Components& path);

    /** Refuses a path inside an install folder that the payload may not write to. */
    void checkWritable (const Components& parts, std::size_t folderLength, bool isFolder,
                        const std::string& path) const;

    /** True when path is an install folder or one of the folders above one. */
    static bool isFolderOnTheWay (const Components& path);

    void resolve (const Components& link, const std::string& target, std::size_t baseLength, Components& position,
                  int depth) const;

    std::vector<std::string> vendorFolders;
    std::map<Components, std::string> links; ///< symbolic links by path, with their targets
};

} // namespace pkgtools
