#pragma once

#include <string>

#include "UniqueFd.h"

namespace tarvexhelper
{

/** Resolves a path that a client names for an ownership change, and allows it only inside the
    user's support folder HOME/.config/Tarvex (the folder itself included).

    The decision is made on the path as resolved, without following any link: the path must be
    absolute, have no ".." component, start with the user's home followed by ".config/Tarvex",
    and every component from ".config" on is opened with O_NOFOLLOW and must not be a symlink.
    An entry with more than one hard link is refused, since its other name may be
    anywhere (so is any other entry that is not a folder). The result is a descriptor (O_PATH) for the very file that was checked, to change
    it through without resolving the path again.
*/
class SupportFolderPath
{
public:
    /** Checks requestedPath against the support folder of the user whose home is homeFolder.
        Returns an invalid descriptor when the path is not allowed; why says the reason. missing
        is set when the path is allowed as text but nothing exists there.
    */
    static UniqueFd open (const std::string& requestedPath, const std::string& homeFolder, std::string& why,
                          bool& missing);
};

} // namespace tarvexhelper
