#include "install/BackgroundDownload.h"

#include <openssl/evp.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace downloader
{
/** SHA-256 over everything written, with OpenSSL's incremental digest.

    The digest runs on a thread of its own, a few blocks behind the transfer, so that hashing
    costs the download little time: `add` copies a block into a short queue (waiting only when
    the queue is full), and `finish` waits for the queue to empty.
*/
class BackgroundDownload::Hasher
{
public:
    Hasher() : worker ([this] { work(); }) { (void) restart(); }

    ~Hasher()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            stopping = true;
        }

        changed.notify_all();
        worker.join();
    }

    /** Forgets everything hashed so far. */
    bool restart()
    {
        std::unique_lock<std::mutex> guard (lock);
        changed.wait (guard, [this] { return queue.empty() && !hashing; });
        ok = context != nullptr && EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) == 1;
        return ok;
    }

    bool add (const void* data, size_t size)
    {
        std::unique_lock<std::mutex> guard (lock);
        changed.wait (guard, [this] { return queue.size() < maxQueued || !ok; });

        if (!ok)
            return false;

        std::vector<char> block;

        if (!spare.empty())
        {
            block = std::move (spare.back());
            spare.pop_back();
        }

        block.assign (static_cast<const char*> (data), static_cast<const char*> (data) + size);
        queue.push_back (std::move (block));
        changed.notify_all();
        return true;
    }

    /** Hashes the first `length` bytes of `file`; false when they cannot all be read. */
    bool addFile (const juce::File& source, juce::int64 length)
    {
        juce::FileInputStream in (source);

        if (!in.openedOk())
            return false;

        juce::HeapBlock<char> block (blockSize);

        while (length > 0)
        {
            const auto got = in.read (block, (int) juce::jmin ((juce::int64) blockSize, length));

            if (got <= 0 || !add (block, (size_t) got))
                return false;

            length -= got;
        }

        return true;
    }

    juce::String finish()
    {
        std::unique_lock<std::mutex> guard (lock);
        changed.wait (guard, [this] { return queue.empty() && !hashing; });
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;

        if (!ok || EVP_DigestFinal_ex (context.get(), digest, &length) != 1)
            return {};

        return juce::String::toHexString (digest, (int) length, 0);
    }

private:
    void work()
    {
        std::unique_lock<std::mutex> guard (lock);

        for (;;)
        {
            changed.wait (guard, [this] { return stopping || !queue.empty(); });

            if (queue.empty())
                return;

            auto block = std::move (queue.front());
            queue.pop_front();
            hashing = true;
            guard.unlock();

            // Only this thread touches the context while `hashing` is set.
            const bool added = EVP_DigestUpdate (context.get(), block.data(), block.size()) == 1;

            guard.lock();
            ok = ok && added;
            hashing = false;

            if (spare.size() < maxQueued)
                spare.push_back (std::move (block));

            changed.notify_all();
        }
    }

    static constexpr size_t maxQueued = 16;

    std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)> context { EVP_MD_CTX_new(), EVP_MD_CTX_free };
    std::mutex lock; // guards everything below, and `context` while `hashing` is clear
    std::condition_variable changed;
    std::deque<std::vector<char>> queue;
    std::vector<std::vector<char>> spare;
    bool ok = false, hashing = false, stopping = false;
    std::thread worker; // last: starts once everything above exists
};

namespace
{
    /** The first byte of a "bytes FIRST-LAST/LENGTH" Content-Range; -1 when it is not one. */
    juce::int64 rangeStart (const juce::String& contentRange)
    {
        const auto text = contentRange.trim();

        if (!text.startsWithIgnoreCase ("bytes "))
            return -1;

        const auto first = text.substring (6).upToFirstOccurrenceOf ("-", false, false).trim();

        if (first.isEmpty() || first.length() > 15 || !first.containsOnly ("0123456789"))
            return -1;

        return first.getLargeIntValue();
    }

    /** A validator fit to send back in an If-Range line: printable, one line, not too long. */
    bool isUsableValidator (const juce::String& validator)
    {
        if (validator.isEmpty() || validator.length() > 200)
            return false;

        for (auto c : validator)
            if (c < 0x20 || c > 0x7e)
                return false;

        return true;
    }
} // namespace

std::unique_ptr<juce::URL::DownloadTask> BackgroundDownload::start (const juce::URL& url, const juce::File& target,
                                                                    juce::URL::DownloadTask::Listener* listener)
{
    Plan plan;
    plan.url = url;
    plan.target = target;
    return start (plan, listener);
}

std::unique_ptr<BackgroundDownload> BackgroundDownload::start (const Plan& plan,
                                                               juce::URL::DownloadTask::Listener* listener)
{
    const bool resume = plan.resume && isUsableValidator (plan.validator) && plan.target.existsAsFile();

    if (!resume)
        (void) plan.target.deleteFile();

    // JUCE's output stream writes on from the end of an existing file.
    auto file = plan.target.createOutputStream (blockSize);

    if (file == nullptr || file->failedToOpen())
        return nullptr;

    auto withResume = plan;
    withResume.resume = resume;
    return std::unique_ptr<BackgroundDownload> (new BackgroundDownload (withResume, std::move (file), listener));
}

BackgroundDownload::BackgroundDownload (const Plan& planToFollow, std::unique_ptr<juce::FileOutputStream> output,
                                        juce::URL::DownloadTask::Listener* listenerToTell)
    : juce::Thread ("BackgroundDownload"), plan (planToFollow), file (std::move (output)), listener (listenerToTell)
{
    targetLocation = file->getFile();
    httpCode = 0; // until an answer comes
    validator = plan.resume ? plan.validator : juce::String();
    startThread();
}

BackgroundDownload::~BackgroundDownload()
{
    signalThreadShouldExit();
    notify(); // ends a pause before a new try
    request.cancel();
    (void) waitForThreadToExit (-1);
}

juce::String BackgroundDownload::getSha256() const
{
    return finished ? digest : juce::String();
}

bool BackgroundDownload::startOver()
{
    downloaded = 0;
    validator.clear();

    if (plan.validatorFile != juce::File())
        (void) plan.validatorFile.deleteFile();

    if (hasher != nullptr && !hasher->restart())
        return false;

    if (!file->setPosition (0) || file->truncate().failed())
    {
        writeFailed = true;
        return false;
    }

    return true;
}

void BackgroundDownload::keepValidator (const CancellableRequest::Reply& answer)
{
    // Only a server that serves ranges gets asked for one; a weak ETag never guards a range.
    const bool servesRanges = answer.headers["Accept-Ranges"].trim().equalsIgnoreCase ("bytes");
    auto tag = answer.headers["ETag"].trim();

    if (tag.startsWith ("W/"))
        tag.clear();

    const auto found = tag.isNotEmpty() ? tag : answer.headers["Last-Modified"].trim();
    validator = servesRanges && isUsableValidator (found) ? found : juce::String();

    if (plan.validatorFile != juce::File())
    {
        if (validator.isNotEmpty())
            (void) plan.validatorFile.replaceWithText (validator);
        else
            (void) plan.validatorFile.deleteFile();
    }
}

CancellableRequest::Outcome BackgroundDownload::attempt (bool& answered)
{
    const auto offset = downloaded;
    juce::StringArray headers;

    if (offset > 0 && validator.isNotEmpty())
    {
        headers.add ("Range: bytes=" + juce::String (offset) + "-");
        headers.add ("If-Range: " + validator);
    }
    else if (offset > 0 && !startOver())
    {
        return CancellableRequest::Outcome::stopped;
    }

    bool first = true;
    const auto options = CancellableRequest::Options()
                             .withConnectionTimeout (plan.timing.connectionTimeoutMs)
                             .withHeaders (headers)
                             .withReceiveBuffer (blockSize);

    return request
        .send (plan.url, options,
               [&] (const void* data, size_t size, const CancellableRequest::Reply& answer)
               {
                   if (first)
                   {
                       first = false;
                       answered = true;
                       const auto status = answer.statusCode;

                       if (status >= 300)
                       {
                           httpCode = status;
                           return false;
                       }

                       if (status == 206)
                       {
                           // Only the rest that was asked for continues the file.
                           if (offset == 0 || rangeStart (answer.headers["Content-Range"]) != offset)
                           {
                               (void) startOver();
                               return false;
                           }

                           contentLength = answer.contentLength >= 0 ? offset + answer.contentLength : -1;
                       }
                       else
                       {
                           // The whole file, whatever was asked: it replaces what was there.
                           if (downloaded > 0 && !startOver())
                               return false;

                           contentLength = answer.contentLength;
                           keepValidator (answer);
                       }

                       // The first answer names the download's status; a continuation keeps it.
                       if (httpCode == 0 || status != 206)
                           httpCode = status;

                       if (listener != nullptr)
                           listener->progress (this, downloaded, contentLength);
                   }

                   if (plan.maxBytes >= 0 && downloaded + (juce::int64) size > plan.maxBytes)
                   {
                       tooLong = true;
                       return false;
                   }

                   if (!file->write (data, size) || (hasher != nullptr && !hasher->add (data, size)))
                   {
                       writeFailed = true;
                       return false;
                   }

                   downloaded += (juce::int64) size;
                   transferred += (juce::int64) size;

                   if (listener != nullptr && !threadShouldExit())
                       listener->progress (this, downloaded, contentLength);

                   return !threadShouldExit();
               })
        .outcome;
}

void BackgroundDownload::run()
{
    using Outcome = CancellableRequest::Outcome;

    if (plan.hash)
        hasher = std::make_unique<Hasher>();

    if (plan.resume)
    {
        // The bytes already there count towards the file and its digest.
        (void) file->flush();
        downloaded = file->getPosition();

        if (hasher != nullptr && !hasher->addFile (plan.target, downloaded))
            (void) startOver();
    }

    bool answeredOnce = false;
    int retries = 0;

    for (;;)
    {
        bool answered = false;
        const auto before = downloaded;
        const auto outcome = attempt (answered);
        answeredOnce = answeredOnce || answered || outcome == Outcome::brokenOff;

        if (threadShouldExit() || outcome == Outcome::cancelled)
        {
            failure = Failure::cancelled;
            break;
        }

        if (writeFailed)
        {
            failure = Failure::writeFailed;
            break;
        }

        if (tooLong)
        {
            failure = Failure::tooLong;
            break;
        }

        if (httpCode >= 300)
        {
            failure = Failure::httpStatus;
            break;
        }

        const bool whole = contentLength < 0 || downloaded == contentLength;

        if (outcome == Outcome::completed && whole)
        {
            failure = Failure::none;
            break;
        }

        // A server that answered nothing the first time is not there; one that did has dropped.
        if (!answeredOnce)
        {
            failure = Failure::noConnection;
            break;
        }

        // A restart that the file asked for (a range that did not fit) costs no try.
        if (outcome == Outcome::stopped && downloaded == 0 && before > 0)
            continue;

        if (retries >= plan.timing.retryPausesMs.size())
        {
            failure = Failure::brokenOff;
            break;
        }

        ++retries;

        if (plan.onRetry)
            plan.onRetry (retries);

        (void) wait (plan.timing.retryPausesMs[retries - 1]);

        if (threadShouldExit())
        {
            failure = Failure::cancelled;
            break;
        }
    }

    (void) file->flush();

    if (file->getStatus().failed())
        failure = Failure::writeFailed;

    file.reset();

    if (failure == Failure::none && hasher != nullptr)
        digest = hasher->finish();

    error = failure != Failure::none;
    finished = true;

    if (listener != nullptr && !threadShouldExit())
        listener->finished (this, !error);
}
} // namespace downloader
