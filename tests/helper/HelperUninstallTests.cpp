// Receipts and uninstalling by them, with the real helper in a --root folder: what an install
// records, what an uninstall removes and keeps, and what it refuses.

#include <filesystem>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HelperFixture.h"
#include "StallingFileSystem.h"
#include "platform/InstallLocations.h"

using namespace tarvextest;

namespace
{
// Paths here are relative to the helper's root. The helper's replies name them with a leading "/",
// so expectations prepend one.
const std::string bundle = "usr/local/lib/vst3/Foo.vst3";
const std::string plist = bundle + "/Contents/Info.plist";

// Three files and one link. The receipt counts 3 files and 18 + 3000 + 6 bytes: the plist text,
// the 3000-byte resource and "preset". The install makes the folders Foo.vst3, Contents,
// Resources, Tarvex and Tarvex/Foo.
const std::vector<TarEntry> fooPlugin {
    { bundle + "/Contents/Info.plist", TarEntry::Type::file, "<plist>Foo</plist>", 0644 },
    { bundle + "/Contents/Resources/sound.bin", TarEntry::Type::file, std::string (3000, 's'), 0644 },
    { bundle + "/Contents/Current", TarEntry::Type::symlink, "Resources", 0777 },
    { "usr/local/share/Tarvex/Foo/factory.preset", TarEntry::Type::file, "preset", 0644 },
};

std::string replyOf (const nlohmann::json& reply)
{
    // Returns "" when no reply came (request gives a null json) or the reply has no "reply" key,
    // as a bad-request line does.
    return reply.is_object() && reply.contains ("reply") ? reply["reply"].get<std::string>() : std::string();
}

/** The reply's kept entries as "path: reason". */
std::vector<std::string> keptOf (const nlohmann::json& reply)
{
    std::vector<std::string> kept;

    if (reply.is_object() && reply.contains ("kept"))
        for (const auto& entry : reply["kept"])
            kept.push_back (entry["path"].get<std::string>() + ": " + entry["reason"].get<std::string>());

    // Sorted so comparisons do not depend on the order in which the helper lists kept entries.
    std::sort (kept.begin(), kept.end());
    return kept;
}

// Sorts an expected list so it compares equal to keptOf's sorted output.
std::vector<std::string> sorted (std::vector<std::string> lines)
{
    std::sort (lines.begin(), lines.end());
    return lines;
}

bool exists (const std::string& path)
{
    struct stat info
    {
    };
    // lstat does not follow links, so a symlink counts as existing even when its target is gone.
    return ::lstat (path.c_str(), &info) == 0;
}
} // namespace

class HelperUninstallTest : public HelperTest
{
protected:
    // The install folders exist, as on a system that has had plug-ins before; they stay.
    void prepare() override
    {
        // These folders exist before any systemTree() snapshot, so an uninstall that keeps them
        // still leaves the tree equal to "before".
        for (const auto& folder : platform::InstallLocations::all)
            std::filesystem::create_directories (root + "/" + std::string (folder));
    }

    // Each call opens its own connection through connect() and closes it after the reply, so the
    // fixed ids below never collide.
    nlohmann::json request (const nlohmann::json& body) const { return connect()->request (body); }

    std::string installProduct (const std::string& package, const std::string& product) const
    {
        return replyOf (
            request ({ { "id", 1 }, { "method", "install" }, { "path", package }, { "product", product } }));
    }

    nlohmann::json receipt (const std::string& product) const
    {
        return request ({ { "id", 2 }, { "method", "receipt" }, { "product", product } });
    }

    nlohmann::json uninstall (const std::string& product) const
    {
        return request ({ { "id", 3 }, { "method", "uninstall" }, { "product", product } });
    }

    /** Everything under the system root but the helper's own state and socket. */
    std::string systemTree() const { return describeTree (root + "/usr") + describeTree (root + "/etc"); }

    std::string receiptFolder() const { return packageFolder() + "/receipts"; }

    /** The one receipt file there is. */
    std::string onlyReceiptFile() const
    {
        // Returns "" unless exactly one file is there. The folder itself must exist, or
        // directory_iterator throws.
        std::vector<std::string> files;

        for (const auto& entry : std::filesystem::directory_iterator (receiptFolder()))
            files.push_back (entry.path());

        return files.size() == 1 ? files.front() : std::string();
    }
};

TEST_F (HelperUninstallTest, InstallThenUninstallLeavesTheSystemAsItWas)
{
    const auto before = systemTree();
    ASSERT_EQ (installProduct (goodPackage ("Foo.pkg", fooPlugin), "tvx-foo"), "0; success");

    const auto held = receipt ("tvx-foo");
    EXPECT_EQ (replyOf (held), "0; success");
    EXPECT_EQ (held["exists"], true);
    EXPECT_EQ (held["files"], 3);
    // 18 + 3000 + 6 are the sizes of the plist, the resource and the preset. The link adds no
    // bytes.
    EXPECT_EQ (held["bytes"], 18 + 3000 + 6);
    EXPECT_TRUE (held["written"].is_string());

    // The receipt is root's alone, in a folder of root's alone, named by no client text.
    struct stat info
    {
    };
    // Folder mode 0700 and file mode 0600 are checked with the type bits masked off.
    ASSERT_EQ (::stat (receiptFolder().c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    const auto receiptFile = onlyReceiptFile();
    ASSERT_EQ (::stat (receiptFile.c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    // The file name must not contain the product id the client sent.
    EXPECT_EQ (receiptFile.find ("tvx-foo"), std::string::npos);
    const auto stored = nlohmann::json::parse (readFile (receiptFile));
    EXPECT_EQ (stored["product"], "tvx-foo");
    EXPECT_EQ (stored["signer"], "Tarvex Software Ltd (AB12CD34EF)");

    const auto done = uninstall ("tvx-foo");
    EXPECT_EQ (replyOf (done), "0; success");
    EXPECT_EQ (keptOf (done), std::vector<std::string>());
    EXPECT_EQ (done["removed"].size(), 9u) << done.dump(); // 3 files, a link, 5 folders
    EXPECT_EQ (systemTree(), before);
    // After the uninstall the receipt reports no product. The receipt folder stays, since
    // onlyReceiptFile() finds no file there rather than throwing.
    EXPECT_EQ (receipt ("tvx-foo")["exists"], false);
    EXPECT_EQ (onlyReceiptFile(), "") << "the receipt goes with the product";
}

TEST_F (HelperUninstallTest, ReinstallReplacesTheReceiptAndKeepsWhatTheProductStillOwns)
{
    const auto before = systemTree();
    // The first install carries old.bin as well.
    auto older = fooPlugin;
    older.push_back ({ bundle + "/Contents/Resources/old.bin", TarEntry::Type::file, "old", 0644 });
    ASSERT_EQ (installProduct (goodPackage ("Old.pkg", older), "tvx-foo"), "0; success");

    auto newer = fooPlugin;
    // The update changes the plist and drops old.bin.
    newer[0].content = "<plist>Foo 2</plist>";
    ASSERT_EQ (installProduct (goodPackage ("New.pkg", newer), "tvx-foo"), "0; success");
    // 4 = the update's 3 files plus old.bin, which stays recorded as the product's.
    EXPECT_EQ (receipt ("tvx-foo")["files"], 4) << "the file the update no longer carries is still the product's";

    const auto done = uninstall ("tvx-foo");
    EXPECT_EQ (replyOf (done), "0; success");
    EXPECT_EQ (keptOf (done), std::vector<std::string>());
    // The uninstall also removes old.bin. The changed plist is not kept because the receipt holds
    // the update's content.
    EXPECT_EQ (systemTree(), before);
}

TEST_F (HelperUninstallTest, InstallWithoutProductKeepsNoReceipt)
{
    // install() sends no product, so no receipt folder is created at all.
    ASSERT_EQ (install (goodPackage ("Foo.pkg", fooPlugin)), "0; success");
    EXPECT_TRUE (exists (root + "/" + plist));
    EXPECT_FALSE (exists (receiptFolder()));
    EXPECT_EQ (receipt ("tvx-foo")["exists"], false);
    // Without a receipt the uninstall refuses with code 2 and touches nothing.
    EXPECT_EQ (replyOf (uninstall ("tvx-foo")), "2; No receipt for this product");
    EXPECT_TRUE (exists (root + "/" + plist));
}

TEST_F (HelperUninstallTest, FileChangedSinceTheInstallIsKeptAndNamed)
{
    ASSERT_EQ (installProduct (goodPackage ("Foo.pkg", fooPlugin), "tvx-foo"), "0; success");
    // The plist edit changes the file's size.
    writeFile (root + "/" + plist, "<plist>edited</plist>");                                // other size
    // "PRESET" has the same 6 bytes as "preset", so the helper must compare content, not only
    // size, to see the change.
    writeFile (root + "/usr/local/share/Tarvex/Foo/factory.preset", "PRESET");              // same size
    // A file the product never installed stays, and it keeps Foo and Tarvex from being empty.
    writeFile (root + "/usr/local/share/Tarvex/Foo/user.preset", "a preset of the user's"); // not the product's

    const auto done = uninstall ("tvx-foo");
    EXPECT_EQ (replyOf (done), "0; success");
    // Changed files are kept, and so is each folder left not empty by what stays. Resources had
    // only unchanged entries, so it goes.
    EXPECT_EQ (keptOf (done), sorted ({
                                  "/" + bundle + ": not empty",
                                  "/" + bundle + "/Contents: not empty",
                                  "/" + plist + ": changed since the install",
                                  "/usr/local/share/Tarvex/Foo/factory.preset: changed since the install",
                                  "/usr/local/share/Tarvex/Foo: not empty",
                                  "/usr/local/share/Tarvex: not empty",
                              }));
    EXPECT_EQ (readFile (root + "/" + plist), "<plist>edited</plist>");
    EXPECT_EQ (readFile (root + "/usr/local/share/Tarvex/Foo/factory.preset"), "PRESET");
    EXPECT_TRUE (exists (root + "/usr/local/share/Tarvex/Foo/user.preset"));
    EXPECT_FALSE (exists (root + "/" + bundle + "/Contents/Resources"));
    // The receipt is dropped even though files were kept.
    EXPECT_EQ (receipt ("tvx-foo")["exists"], false) << "what is left is no longer the product's";
}

TEST_F (HelperUninstallTest, FileTwoProductsInstallStaysUntilTheLastOfThemGoes)
{
    const auto before = systemTree();
    const std::string shared = "usr/local/share/Tarvex/Shared/library.dat";
    // Both products install the same shared path. B is installed last, so its content is what is
    // on disk.
    const std::vector<TarEntry> a { { shared, TarEntry::Type::file, "shared library", 0644 },
                                    { "usr/local/share/Tarvex/Shared/a.txt", TarEntry::Type::file, "a", 0644 } };
    const std::vector<TarEntry> b { { shared, TarEntry::Type::file, "shared library 2", 0644 },
                                    { "usr/local/share/Tarvex/Shared/b.txt", TarEntry::Type::file, "b", 0644 } };
    ASSERT_EQ (installProduct (goodPackage ("A.pkg", a), "tvx-a"), "0; success");
    ASSERT_EQ (installProduct (goodPackage ("B.pkg", b), "tvx-b"), "0; success");
    EXPECT_EQ (receipt ("tvx-a")["files"], 2);
    EXPECT_EQ (receipt ("tvx-b")["files"], 2);

    const auto first = uninstall ("tvx-a");
    EXPECT_EQ (replyOf (first), "0; success");
    // The shared file is kept because tvx-b also recorded it, and its folders stay because they
    // are not empty. a.txt goes.
    EXPECT_EQ (keptOf (first),
               sorted ({ "/" + shared + ": also installed by tvx-b", "/usr/local/share/Tarvex/Shared: not empty",
                         "/usr/local/share/Tarvex: not empty" }));
    EXPECT_EQ (readFile (root + "/" + shared), "shared library 2");
    EXPECT_FALSE (exists (root + "/usr/local/share/Tarvex/Shared/a.txt"));

    const auto last = uninstall ("tvx-b");
    EXPECT_EQ (replyOf (last), "0; success");
    EXPECT_EQ (keptOf (last), std::vector<std::string>());
    // After the last owner goes, the shared file, b.txt and the Shared and Tarvex folders are all
    // removed.
    EXPECT_EQ (systemTree(), before) << "the folder product a made goes with product b";
}

TEST_F (HelperUninstallTest, LinkSwappedInForAFolderIsNotFollowed)
{
    ASSERT_EQ (installProduct (goodPackage ("Foo.pkg", fooPlugin), "tvx-foo"), "0; success");

    // The bundle moves outside the install folders and a link to it takes its place; what the
    // link leads to looks exactly as installed.
    std::filesystem::rename (root + "/" + bundle, outside + "/Foo.vst3");
    // outside is a folder beyond the install locations. The link stands where the bundle folder
    // was, and the bundle's content is unchanged.
    std::filesystem::create_directory_symlink (outside + "/Foo.vst3", root + "/" + bundle);
    const auto outsideBefore = describeTree (outside);

    const auto done = uninstall ("tvx-foo");
    EXPECT_EQ (replyOf (done), "0; success");
    // Nothing behind the link may be removed or changed, and the link itself stays.
    EXPECT_EQ (describeTree (outside), outsideBefore);
    EXPECT_TRUE (std::filesystem::is_symlink (root + "/" + bundle));

    const auto kept = keptOf (done);
    // Six kept entries are expected. Two of them are checked by text below.
    EXPECT_EQ (kept.size(), 6u) << done.dump();
    EXPECT_NE (std::find (kept.begin(), kept.end(), "/" + bundle + ": no longer a folder"), kept.end());
    EXPECT_NE (std::find (kept.begin(), kept.end(), "/" + plist + ": a link or a file stands in its path"), kept.end());
    // The preset and its folders are removed because nothing stands in their path.
    EXPECT_FALSE (exists (root + "/usr/local/share/Tarvex/Foo")) << "the rest of the product goes";
}

TEST_F (HelperUninstallTest, CallerAsAnotherUserMayAskAsForInstall)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to act as another user";

    const auto before = systemTree();
    const auto package = goodPackage ("Foo.pkg", fooPlugin);
    // getpwnam returns null if the system has no "nobody" account, which fails the test here.
    const auto* nobody = ::getpwnam ("nobody");
    ASSERT_NE (nobody, nullptr);
    const auto asNobody = [&] (const nlohmann::json& body)
    {
        const auto client = connectAs (helper->socketPath(), nobody->pw_uid, nobody->pw_gid);
        // connectAs returns null when the child could not connect. The lambda then returns a null
        // json, and the expectations fail on an empty reply instead of crashing.
        return client == nullptr ? nlohmann::json() : client->request (body);
    };

    EXPECT_EQ (
        replyOf (asNobody ({ { "id", 1 }, { "method", "install" }, { "path", package }, { "product", "tvx-foo" } })),
        "0; success");
    EXPECT_EQ (asNobody ({ { "id", 2 }, { "method", "receipt" }, { "product", "tvx-foo" } })["files"], 3);
    EXPECT_EQ (replyOf (asNobody ({ { "id", 3 }, { "method", "uninstall" }, { "product", "tvx-foo" } })), "0; success");
    // A non-root peer can install, read the receipt and uninstall, and the tree ends as it began.
    EXPECT_EQ (systemTree(), before);
}

//==============================================================================
struct RefusedUninstall
{
    const char* name;
    // A json so null can stand for leaving the "product" key out of the request entirely.
    nlohmann::json product;
    /** Changes the receipt file before the uninstall (nothing: leaves it). */
    std::string (*damage) (const std::string& receipt);
    // The exact reply text expected. Refused cases here use 1 for an invalid id, 2 for an unknown
    // product and 3 for a damaged receipt.
    const char* reply;

    friend void PrintTo (const RefusedUninstall& c, std::ostream* os) { *os << c.name; }
};

std::string withEntryPath (const std::string& receipt, const std::string& path)
{
    // Replaces the path of the first receipt entry, so the receipt must have at least one entry.
    // RemovesNothing installs exactly one.
    auto data = nlohmann::json::parse (receipt);
    data["entries"][0]["path"] = path;
    return data.dump();
}

// The climbing path starts inside an install folder but resolves through ".." to somewhere outside
// them. So the helper must judge where a path leads, not only its prefix.
const RefusedUninstall refusedUninstalls[] = {
    { "UnknownProduct", "tvx-other", nullptr, "2; No receipt for this product" },
    { "EmptyProductId", "", nullptr, "1; Invalid product id" },
    { "ProductIdWithControlCharacter", "tvx\nfoo", nullptr, "1; Invalid product id" },
    { "NoProductId", nullptr, nullptr, "1; Invalid product id" },
    { "TruncatedReceipt", "tvx-foo", [] (const std::string& r) { return r.substr (0, r.size() / 2); },
      "3; The receipt of this product is damaged (not valid JSON); nothing was removed" },
    { "ReceiptNamingAPathOutsideTheInstallFolders", "tvx-foo",
      [] (const std::string& r) { return withEntryPath (r, "etc/tarvex/installer-trust.pem"); },
      "3; The receipt of this product is damaged (an entry is not a path inside the install folders); nothing was "
      "removed" },
    { "ReceiptClimbingOutOfAnInstallFolder", "tvx-foo",
      [] (const std::string& r) { return withEntryPath (r, "usr/local/lib/vst3/../../../../etc/passwd"); },
      "3; The receipt of this product is damaged (an entry is not a path inside the install folders); nothing was "
      "removed" },
    { "ReceiptWithoutDigest", "tvx-foo",
      [] (const std::string& r)
      {
          // Removes every entry's sha256. The reply names the plist because it is the only entry.
          auto data = nlohmann::json::parse (r);
          for (auto& entry : data["entries"])
              entry.erase ("sha256");
          return data.dump();
      },
      "3; The receipt of this product is damaged (the size or digest of usr/local/lib/vst3/Foo.vst3/Contents/"
      "Info.plist is missing); nothing was removed" },
    { "ReceiptOfAnotherProductUnderThisName", "tvx-foo",
      [] (const std::string& r)
      {
          auto data = nlohmann::json::parse (r);
          // The product field stored inside the file must match the name it is looked up under.
          data["product"] = "tvx-bar";
          return data.dump();
      },
      "3; The receipt of this product is damaged (it does not belong to the name it is stored under); nothing was "
      "removed" },
};

class HelperRefusedUninstallTest : public HelperUninstallTest, public ::testing::WithParamInterface<RefusedUninstall>
{
};

TEST_P (HelperRefusedUninstallTest, RemovesNothing)
{
    const auto& c = GetParam();
    // Only the plist is installed, so the receipt has the single entry that withEntryPath and the
    // digest message rely on.
    const std::vector<TarEntry> plugin (fooPlugin.begin(), fooPlugin.begin() + 1);
    ASSERT_EQ (installProduct (goodPackage ("Foo.pkg", plugin), "tvx-foo"), "0; success");

    if (c.damage != nullptr)
    {
        const auto file = onlyReceiptFile();
        // Rewritten with mode 0600, the same mode the helper gives receipts.
        writeFile (file, c.damage (readFile (file)), 0600);
    }

    // The snapshot is taken after the damage. A refused uninstall must leave the tree exactly so
    // and send no "removed" list.
    const auto installed = systemTree();
    nlohmann::json body { { "id", 3 }, { "method", "uninstall" } };

    if (!c.product.is_null())
        body["product"] = c.product;

    const auto reply = request (body);
    EXPECT_EQ (replyOf (reply), c.reply);
    EXPECT_FALSE (reply.contains ("removed"));
    EXPECT_EQ (systemTree(), installed);
}

INSTANTIATE_TEST_SUITE_P (Cases, HelperRefusedUninstallTest, ::testing::ValuesIn (refusedUninstalls),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (HelperUninstallTest, DamagedReceiptOfAnotherProductStopsEveryUninstall)
{
    ASSERT_EQ (installProduct (goodPackage ("Foo.pkg", fooPlugin), "tvx-foo"), "0; success");
    // A second receipt holding only "{". Its presence alone must block the uninstall of tvx-foo.
    writeFile (receiptFolder() + "/0000.receipt", "{", 0600);
    const auto installed = systemTree();

    // rfind with position 0 tests that the reply starts with this text.
    EXPECT_EQ (replyOf (uninstall ("tvx-foo")).rfind ("3; Another product's receipt is damaged", 0), 0u);
    EXPECT_EQ (systemTree(), installed);
}

TEST_F (HelperUninstallTest, InstallWithInvalidProductIdIsRefused)
{
    // A 257-character id is refused, and nothing is installed.
    EXPECT_EQ (installProduct (goodPackage ("Foo.pkg", fooPlugin), std::string (257, 'x')), "1; Invalid product id");
    EXPECT_FALSE (exists (root + "/" + plist));
    // A non-string product makes a bad-request line, which has no "reply" key, so replyOf gives
    // "".
    EXPECT_EQ (replyOf (request ({ { "id", 1 }, { "method", "uninstall" }, { "product", 7 } })), "")
        << "a product id that is not text is a bad request";
}

TEST_F (HelperUninstallTest, UninstallWhileAnInstallOfTheSameProductRunsIsRefused)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to mount a file system";

    ASSERT_EQ (installProduct (goodPackage ("Foo.pkg", fooPlugin), "tvx-foo"), "0; success");
    const auto installed = systemTree();

    // An install of the product whose package never finishes arriving.
    const auto mountPoint = temp / "mount";
    std::filesystem::create_directories (mountPoint);
    ::chmod (mountPoint.c_str(), 0755);
    // A FUSE file system serving Stalling.pkg, whose reads can stall so the install never finishes
    // reading the package.
    auto fs = std::make_unique<StallingFileSystem> (mountPoint, "Stalling.pkg", 8 << 20, 1 << 20);

    if (!fs->isMounted())
        GTEST_SKIP() << "this system does not let the test mount a FUSE file system";

    auto installing = connect();
    ASSERT_TRUE (installing->send (
        nlohmann::json ({ { "id", 1 }, { "method", "install" }, { "path", fs->filePath() }, { "product", "tvx-foo" } })
            .dump() +
        "\n"));
    // Waits up to 60 s for the first stalled read, so the install of tvx-foo is known to be
    // running.
    ASSERT_TRUE (fs->waitFor ([] (int stalledReads, int) { return stalledReads >= 1; }, 60000));

    // Code 4 refuses an uninstall of a product whose install is running. tvx-other still gets its
    // normal answer.
    EXPECT_EQ (replyOf (uninstall ("tvx-foo")), "4; An install of this product is running; nothing was removed");
    EXPECT_EQ (replyOf (uninstall ("tvx-other")), "2; No receipt for this product") << "other products are free";
    EXPECT_EQ (systemTree(), installed);

    // Once that install has ended, the uninstall goes through.
    installing.reset();
    // Dropping the connection and the file system ends the stalled install.
    fs.reset();
    nlohmann::json reply;

    // The helper may take a while to notice the install has ended. The loop retries every 100 ms
    // up to 600 times, about 60 s, and any reply other than success must still be code 4.
    for (int i = 0; i < 600 && replyOf (reply) != "0; success"; ++i)
    {
        reply = uninstall ("tvx-foo");
        ASSERT_TRUE (replyOf (reply) == "0; success" || replyOf (reply).rfind ("4; ", 0) == 0) << reply.dump();

        if (replyOf (reply) != "0; success")
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    EXPECT_EQ (replyOf (reply), "0; success");
    EXPECT_FALSE (exists (root + "/" + plist));
}
