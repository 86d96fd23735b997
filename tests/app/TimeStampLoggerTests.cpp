/*
 * Tests the logger on its own file: trimming an old log when it opens, two loggers writing one
 * file from several threads, and losing lines quietly when the file cannot be created. linesOfSize
 * builds an old log of an exact byte size from timestamped CRLF lines. bannerOf splits off the
 * banner that the logger appends on opening, so what remains is the old content it kept. The
 * trimming tests open and at once destroy a logger, then compare the file with the old bytes.
 */
#include "app/DownloaderApplication.h"

#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace
{
using Logger = downloaderApplication::TimeStampLogger;

juce::MemoryBlock linesOfSize (juce::int64 size)
{
    juce::MemoryOutputStream out;

    // Adds whole lines until the stream holds at least size bytes; setSize then cuts it to exactly
    // size, so the last line is usually cut part way through.
    for (int line = 0; out.getDataSize() < (size_t) size; ++line)
        out << "2026-01-01 00:00:00 - line " << line << "\r\n";

    auto block = out.getMemoryBlock();
    block.setSize ((size_t) size);
    return block;
}

juce::String bannerOf (const juce::String& text)
{
    // Takes everything from the last asterisk rule, including its surrounding CRLFs, to the end;
    // its UTF-8 size is what the logger added.
    return text.fromLastOccurrenceOf ("\r\n**********************************************************\r\n", true,
                                      false);
}
} // namespace

TEST (TimeStampLogger, TrimsALongLogAtALineBreakBeforeTheBanner)
{
    juce::TemporaryFile temporary;
    const auto file = temporary.getFile();
    const auto old = linesOfSize (12 * 1024 * 1024);
    (void) file.replaceWithData (old.getData(), old.getSize());

    {
        Logger logger (file);
    }

    juce::MemoryBlock now;
    ASSERT_TRUE (file.loadFileAsData (now));
    const auto text = now.toString();
    const auto banner = bannerOf (text);
    // The kept old content is the file size minus the banner bytes.
    const auto kept = (juce::int64) now.getSize() - banner.getNumBytesAsUTF8();

    EXPECT_LE (kept, Logger::maximumInitialSize);
    // The cut falls at a line break just under the limit. A 100-byte margin is more than one
    // generated line, so at most a partial line is dropped.
    EXPECT_GT (kept, Logger::maximumInitialSize - 100);
    // Cutting at a line break leaves the kept part starting with that break's CR or LF, not in the
    // middle of a line.
    EXPECT_TRUE (text.startsWithChar ('\r') || text.startsWithChar ('\n'));
    // What is kept is exactly the end of the old file.
    EXPECT_EQ (0, memcmp (now.getData(), (const char*) old.getData() + old.getSize() - (size_t) kept, (size_t) kept));
    EXPECT_TRUE (banner.contains ("Downloader Log\r\nLog started: "));
}

TEST (TimeStampLogger, LeavesALogOfExactlyTheLimitWhole)
{
    juce::TemporaryFile temporary;
    const auto file = temporary.getFile();
    const auto old = linesOfSize (Logger::maximumInitialSize);
    (void) file.replaceWithData (old.getData(), old.getSize());

    {
        Logger logger (file);
    }

    juce::MemoryBlock now;
    ASSERT_TRUE (file.loadFileAsData (now));
    // A log of exactly the limit is not trimmed: the file grows by the banner and still starts
    // with every old byte.
    ASSERT_GT (now.getSize(), old.getSize());
    EXPECT_EQ (0, memcmp (now.getData(), old.getData(), old.getSize()));
}

// The window and a command line beside it each have a logger of their own on the same file: two
// loggers here, two threads each.
TEST (TimeStampLogger, LinesCarryTheTimeAndNeitherInterleaveNorOverwriteAnotherLoggersLines)
{
    juce::TemporaryFile temporary;
    const auto file = temporary.getFile();

    {
        Logger window (file);
        Logger commandLine (file);
        std::vector<std::thread> writers;

        for (int t = 0; t < 4; ++t)
            writers.emplace_back (
                [&logger = t % 2 == 0 ? window : commandLine, t]
                {
                    for (int i = 0; i < 200; ++i)
                        logger.logMessage ("thread " + juce::String (t) + " message " + juce::String (i) + " " +
                                           juce::String::repeatedString ("x", 300));
                });

        for (auto& w : writers)
            w.join();
    }

    juce::StringArray lines;
    // addTokens splits on CR and LF separately, so each CRLF leaves an empty token, which the next
    // line removes.
    lines.addTokens (file.loadFileAsString(), "\r\n", {});
    lines.removeEmptyStrings();

    const std::regex pattern (R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} - thread \d message \d+ x{300}$)");
    int messages = 0;

    for (auto& line : lines)
    {
        // Banner lines hold no "thread " and are skipped; every other line must match the full
        // pattern.
        if (!line.contains ("thread "))
            continue;

        ++messages;
        EXPECT_TRUE (std::regex_match (line.toStdString(), pattern)) << line;
    }

    // 4 threads times 200 messages: 800 means no line was lost or overwritten.
    EXPECT_EQ (messages, 800);
}

TEST (TimeStampLogger, AnUnwritableFolderLosesLinesQuietly)
{
    // /proc takes no new folder, not even from root.
    const juce::File place ("/proc/tarvex-no-such-folder/log.txt");
    // Building the logger on this path must not throw, even though its folder can never be
    // created.
    auto logger = std::make_unique<Logger> (place);

    for (int i = 0; i < 100; ++i)
        EXPECT_NO_THROW (logger->logMessage ("nobody reads this " + juce::String (i)));

    EXPECT_NO_THROW (logger.reset());
    // Neither the file nor its folder appears, so the logger does not keep trying to create them.
    EXPECT_FALSE (place.exists());
    EXPECT_FALSE (place.getParentDirectory().exists());
}
