#include "install/BackgroundDownload.h"

namespace downloader
{
std::unique_ptr<juce::URL::DownloadTask> BackgroundDownload::start (const juce::URL& url, const juce::File& target,
                                                                    juce::URL::DownloadTask::Listener* listener)
{
    (void) target.deleteFile();
    auto file = target.createOutputStream (blockSize);

    if (file == nullptr || file->failedToOpen())
        return nullptr;

    return std::unique_ptr<juce::URL::DownloadTask> (new BackgroundDownload (url, std::move (file), listener));
}

BackgroundDownload::BackgroundDownload (const juce::URL& urlToGet, std::unique_ptr<juce::FileOutputStream> output,
                                        juce::URL::DownloadTask::Listener* listenerToTell)
    : juce::Thread ("BackgroundDownload"), url (urlToGet), file (std::move (output)), listener (listenerToTell)
{
    targetLocation = file->getFile();
    startThread();
}

BackgroundDownload::~BackgroundDownload()
{
    signalThreadShouldExit();
    request.cancel();
    (void) waitForThreadToExit (-1);
}

void BackgroundDownload::run()
{
    bool writeFailed = false;

    const auto reply = request.send (url, CancellableRequest::Options().withConnectionTimeout (connectionTimeoutMs),
                                     [&] (const void* data, size_t size, const CancellableRequest::Reply& answer)
                                     {
                                         if (downloaded == 0)
                                         {
                                             httpCode = answer.statusCode;
                                             contentLength = answer.contentLength;

                                             if (listener != nullptr)
                                                 listener->progress (this, downloaded, contentLength);
                                         }

                                         if (!file->write (data, size))
                                         {
                                             writeFailed = true;
                                             return false;
                                         }

                                         downloaded += (juce::int64) size;

                                         if (listener != nullptr && !threadShouldExit())
                                             listener->progress (this, downloaded, contentLength);

                                         return !threadShouldExit();
                                     });

    httpCode = reply.statusCode; // 0 when no answer came
    contentLength = reply.contentLength;

    file->flush();

    if (writeFailed || file->getStatus().failed())
        error = true;

    file.reset();

    if (threadShouldExit() || !reply.completed() || (contentLength > 0 && downloaded < contentLength))
        error = true;

    finished = true;

    if (listener != nullptr && !threadShouldExit())
        listener->finished (this, !error);
}
} // namespace downloader
