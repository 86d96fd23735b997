#pragma once

#include <string>

namespace pkgtools
{

/** Makes a signed package from a folder: the folder's contents as a tar payload (paths relative
    to the folder, owner root), a detached DER CMS signature over the payload made with the given
    certificate and key (the chain's certificates included), and the package trailer.
*/
class PackageBuilder
{
public:
    struct Options
    {
        std::string rootFolder;
        std::string certificateFile; ///< PEM signer certificate
        std::string keyFile;         ///< PEM private key
        std::string chainFile;       ///< optional PEM intermediates to include
        std::string outputFile;
    };

    explicit PackageBuilder (Options options);

    /** Writes the package; on failure, error says why and no output file is left. */
    bool build (std::string& error);

private:
    void writePayload (int fd);
    void appendSignature (int fd);

    Options options;
};

} // namespace pkgtools
