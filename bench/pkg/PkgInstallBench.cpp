// Check and install of a large package: the helper (copy, signature check with tarvex-pkgutil,
// tarvex-installer) and the two tools run directly, next to the baseline of the stock tools on
// the same payload: openssl cms -verify + tar -x.
//
// Usage: tarvex_pkg_bench [SIZE_MIB]   (default 512; also TARVEX_BENCH_PKG_MIB)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// The process environment, handed unchanged to every program this benchmark spawns.
extern char** environ;

namespace
{
// Spawns args[0] by its full path (posix_spawn does no PATH search), blocks until it ends and
// returns its exit status. It returns 127 when the program cannot be started and 128 when it ends
// without exiting, for example by a signal, so a caller that compares with 0 treats both as
// failure.
int run (const std::vector<std::string>& args, bool quiet = true)
{
    // These point into the strings of args, which outlive the spawn; posix_spawn needs the array
    // to end with the null entry added below.
    std::vector<char*> argv;

    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);

    if (quiet)
    {
        // Quiet runs send the child's stdout and stderr to /dev/null, so only the benchmark's own
        // report lines reach the terminal.
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    }

    pid_t pid = -1;
    const int error = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);

    if (error != 0)
        return 127;

    int status = 0;
    // Because this blocks until the child is reaped, timing a call to run() with seconds() covers
    // the child's whole run.
    waitpid (pid, &status, 0);
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128;
}

// Prints what failed and exits with status 1, leaving the temporary work folder on disk.
void require (bool ok, const std::string& what)
{
    if (!ok)
    {
        std::fprintf (stderr, "tarvex_pkg_bench: %s failed\n", what.c_str());
        std::exit (1);
    }
}

// Wall time of one call to work, measured on the monotonic clock.
double seconds (const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

/** Best of a few runs, after a clean-up before each. */
double best (int runs, const std::function<void()>& reset, const std::function<void()>& work)
{
    // Any real timing is below this start value, so the first run always replaces it.
    double fastest = 1e30;

    for (int i = 0; i < runs; ++i)
    {
        // The clean-up runs before the clock starts, so removing the previous output is never
        // counted.
        reset();
        fastest = std::min (fastest, seconds (work));
    }

    return fastest;
}

// Splits totalBytes over 16 files filled by a shift-and-xor generator with a fixed seed, so each
// run writes the same bytes. For example, 512 MiB gives 16 files of 32 MiB, each written as 32
// one-MiB blocks.
void writePayloadFiles (const fs::path& folder, std::size_t totalBytes)
{
    const std::size_t files = 16;
    std::vector<unsigned char> block (1 << 20);
    // The state carries on from one file to the next, so no two files hold the same bytes.
    unsigned long long state = 0x9e3779b97f4a7c15ull;
    fs::create_directories (folder);

    for (std::size_t f = 0; f < files; ++f)
    {
        std::ofstream out (folder / ("sample-" + std::to_string (f) + ".bin"), std::ios::binary);

        // Each file gets totalBytes / 16 bytes; any remainder of that division is not written.
        for (std::size_t written = 0; written < totalBytes / files; written += block.size())
        {
            for (std::size_t i = 0; i < block.size(); i += 8)
            {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                std::memcpy (&block[i], &state, 8);
            }

            // The min trims the final write. With a 1 MiB total, each file needs 65536 bytes, so
            // only the first 65536 bytes of one block are written.
            out.write (reinterpret_cast<const char*> (block.data()),
                       (std::streamsize) std::min (block.size(), totalBytes / files - written));
        }
    }
}

// Sends one request line to the helper's Unix socket and returns what it reads back. It returns an
// empty string when nothing accepts the connection, and the start-up poll in main relies on that.
std::string askHelper (const std::string& socketPath, const std::string& request)
{
    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The zero-initialised address plus a copy limit of size - 1 keeps sun_path terminated; a
    // longer path is cut short.
    std::strncpy (address.sun_path, socketPath.c_str(), sizeof (address.sun_path) - 1);

    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return {};
    }

    (void) ::send (fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];

    // Reading stops at the first newline or when the peer closes or fails. Bytes after the newline
    // that arrive in the same read stay in the reply.
    while (reply.find ('\n') == std::string::npos)
    {
        const auto got = ::recv (fd, buffer, sizeof (buffer), 0);

        if (got <= 0)
            break;

        reply.append (buffer, (std::size_t) got);
    }

    ::close (fd);
    return reply;
}
} // namespace

int main (int argc, char** argv)
{
    // The size is 512 MiB unless the environment variable sets it, and a command-line argument
    // overrides both.
    std::size_t mib = 512;

    if (const char* env = std::getenv ("TARVEX_BENCH_PKG_MIB"))
        mib = (std::size_t) std::atol (env);

    if (argc > 1)
        mib = (std::size_t) std::atol (argv[1]);

    // atol returns 0 for text that is not a number, so this check also rejects such input.
    require (mib > 0, "size");

    char pattern[] = "/var/tmp/tarvex-pkg-bench-XXXXXX";
    // mkdtemp rewrites the XXXXXX in pattern in place, so afterwards pattern names the created
    // folder.
    require (::mkdtemp (pattern) != nullptr, "mkdtemp");
    const fs::path work = pattern;
    const auto certs = work / "certs";
    const auto root = work / "root";
    // root stands in for a filesystem root: the helper is started with --root pointing here, and
    // the tools and trust file are copied beneath it.
    const auto tools = root / "usr/local/libexec/tarvex";

    std::printf ("package benchmark: %zu MiB payload in %s\n", mib, work.c_str());

    require (run ({ "/bin/bash", TARVEX_MAKE_DEV_CERTS, certs.string() }) == 0, "make-dev-certs");
    // mib << 20 converts MiB to bytes; 512 gives 536870912.
    writePayloadFiles (work / "src/usr/local/share/TarvexBench", mib << 20);
    // The archive is made from "." inside src, so its entries are relative paths under
    // usr/local/share/TarvexBench.
    require (run ({ TARVEX_TAR, "-C", (work / "src").string(), "-cf", (work / "payload.tar").string(), "." }) == 0,
             "tar -c");
    // Once archived, the source tree is no longer needed, so it is removed and does not sit on
    // disk during the runs.
    fs::remove_all (work / "src");
    // Makes a detached DER signature over payload.tar; -binary signs the bytes exactly as they
    // are.
    require (run ({ TARVEX_OPENSSL, "cms", "-sign", "-binary", "-in", (work / "payload.tar").string(), "-signer",
                    (certs / "installer.pem").string(), "-inkey", (certs / "installer.key").string(), "-certfile",
                    (certs / "chain.pem").string(), "-outform", "DER", "-out", (work / "sig.der").string() }) == 0,
             "openssl cms -sign");

    // payload + signature + trailer
    {
        // The streams close when this block ends, so Bench.pkg is complete on disk before any tool
        // reads it.
        std::ofstream package (work / "Bench.pkg", std::ios::binary);
        std::ifstream payload (work / "payload.tar", std::ios::binary);
        package << payload.rdbuf();
        std::ifstream sig (work / "sig.der", std::ios::binary);
        const std::string signature ((std::istreambuf_iterator<char> (sig)), std::istreambuf_iterator<char>());
        package << signature << "TVXPKG01";

        // Writes the signature's size as 8 bytes, most significant first. A 3000-byte signature
        // gives 00 00 00 00 00 00 0B B8.
        for (int shift = 56; shift >= 0; shift -= 8)
            package.put ((char) ((signature.size() >> shift) & 0xff));
    }

    fs::create_directories (tools);
    fs::create_directories (root / "etc/tarvex");
    fs::copy_file (TARVEX_PKGUTIL, tools / "tarvex-pkgutil");
    fs::copy_file (TARVEX_INSTALLER, tools / "tarvex-installer");
    fs::copy_file (certs / "installer-trust.pem", root / "etc/tarvex/installer-trust.pem");

    // Warm the page cache so that every contender starts alike.
    run ({ TARVEX_OPENSSL, "dgst", "-sha256", (work / "Bench.pkg").string() });
    run ({ TARVEX_OPENSSL, "dgst", "-sha256", (work / "payload.tar").string() });

    // Each contender reports the best of three runs.
    const int runs = 3;
    const auto baselineTarget = work / "baseline";
    const auto directTarget = work / "direct";

    // The stock path verifies the detached signature against payload.tar with the trust file, then
    // extracts the archive into a fresh folder.
    const double baseline = best (
        runs,
        [&]
        {
            fs::remove_all (baselineTarget);
            fs::create_directories (baselineTarget);
        },
        [&]
        {
            require (run ({ TARVEX_OPENSSL, "cms", "-verify", "-binary", "-inform", "DER", "-in",
                            (work / "sig.der").string(), "-content", (work / "payload.tar").string(), "-CAfile",
                            (certs / "installer-trust.pem").string(), "-purpose", "any", "-out", "/dev/null" }) == 0,
                     "openssl cms -verify");
            require (run ({ TARVEX_TAR, "-x", "-C", baselineTarget.string(), "-f", (work / "payload.tar").string() }) ==
                         0,
                     "tar -x");
        });

    // The tools read the combined Bench.pkg rather than separate payload and signature files.
    const double direct = best (
        runs,
        [&]
        {
            fs::remove_all (directTarget);
            fs::create_directories (directTarget);
        },
        [&]
        {
            require (
                run ({ (tools / "tarvex-pkgutil").string(), "--check-signature", (work / "Bench.pkg").string() }) == 0,
                "tarvex-pkgutil");
            require (run ({ (tools / "tarvex-installer").string(), "-target", directTarget.string(), "-pkg",
                            (work / "Bench.pkg").string() }) == 0,
                     "tarvex-installer");
        });

    // The helper, as the application uses it: one install request over the socket.
    pid_t helper = -1;
    const std::string rootArg = root.string();
    // The helper's argument vector; rootArg keeps the --root text alive while the helper runs.
    std::vector<char*> helperArgs { const_cast<char*> (TARVEX_HELPER), const_cast<char*> ("--root"),
                                    const_cast<char*> (rootArg.c_str()), nullptr };
    // No file actions are given, so the helper's output is not redirected.
    require (posix_spawn (&helper, TARVEX_HELPER, nullptr, nullptr, helperArgs.data(), environ) == 0,
             "starting the helper");

    const auto socketPath = (root / "run/com.tarvex.tarvexhelper.sock").string();

    // Pings up to 500 times with 10 ms sleeps, about 5 s plus the time of each attempt. If the
    // helper never answers, the loop simply ends and the reply check further down fails.
    for (int i = 0; i < 500 && askHelper (socketPath, "{\"id\":0,\"method\":\"ping\"}\n").empty(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    const auto installed = root / "usr/local/share/TarvexBench";
    const std::string request =
        "{\"id\":1,\"method\":\"install\",\"path\":\"" + (work / "Bench.pkg").string() + "\"}\n";
    std::string reply;
    // Each reset removes only root/usr/local/share, which clears the installed payload but keeps
    // the tools under usr/local/libexec and the trust file under etc. reply is overwritten by each
    // run, so only the last run's reply is checked.
    const double viaHelper = best (
        runs, [&] { fs::remove_all (root / "usr/local/share"); }, [&] { reply = askHelper (socketPath, request); });

    ::kill (helper, SIGTERM);
    // Reaps the helper after the SIGTERM so it does not outlive the benchmark.
    waitpid (helper, nullptr, 0);
    // The reply must match this exact line; the mismatched text is put into the failure message.
    require (reply == "{\"id\":1,\"reply\":\"0; success\"}\n", "install through the helper (" + reply + ")");
    require (fs::exists (installed / "sample-0.bin"), "installed payload");

    std::printf ("baseline  openssl cms -verify + tar -x          %8.3f s\n", baseline);
    // A ratio above 1 means slower than the stock tools; 6 s against 4 s prints 1.50.
    std::printf ("tools     tarvex-pkgutil + tarvex-installer     %8.3f s  (%.2f x baseline)\n", direct,
                 direct / baseline);
    std::printf ("helper    install request (copy, check, install) %7.3f s  (%.2f x baseline)\n", viaHelper,
                 viaHelper / baseline);

    // The work folder is removed only on this path; any failed require exits earlier and leaves it
    // in place.
    fs::remove_all (work);
    return 0;
}
