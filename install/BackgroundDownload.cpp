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

    {
        const juce::ScopedLock sl (streamLock);

        if (stream != nullptr)
            stream->cancel();
    }

    stopThread (-1);
}

void BackgroundDownload::run()
{
    juce::WebInputStream connection (url, false);
    connection.withConnectionTimeout (connectionTimeoutMs);

    {
        const juce::ScopedLock sl (streamLock);

        if (threadShouldExit())
            return;

        stream = &connection;
    }

    const bool connected = connection.connect (nullptr);
    httpCode = connection.getStatusCode(); // 0 when no answer came

    if (connected)
    {
        contentLength = connection.getTotalLength();
        juce::HeapBlock<char> buffer (blockSize);

        while (! (connection.isExhausted() || connection.isError() || threadShouldExit()))
        {
            if (listener != nullptr)
                listener->progress (this, downloaded, contentLength);

            const auto wanted = contentLength < 0 ? (juce::int64) blockSize
                                                  : juce::jmin ((juce::int64) blockSize, contentLength - downloaded);
            const auto actual = connection.read (buffer.get(), (int) wanted);

            if (actual < 0 || threadShouldExit() || connection.isError())
                break;

            if (! file->write (buffer.get(), (size_t) actual))
            {
                error = true;
                break;
            }

            downloaded += actual;

            if (downloaded == contentLength)
                break;
        }

        file->flush();

        if (file->getStatus().failed())
            error = true;
    }
    else
    {
        error = true;
    }

    {
        const juce::ScopedLock sl (streamLock);
        stream = nullptr;
    }

    file.reset();

    if (threadShouldExit() || connection.isError() || (contentLength > 0 && downloaded < contentLength))
        error = true;

    finished = true;

    if (listener != nullptr && ! threadShouldExit())
        listener->finished (this, ! error);
}
} // namespace downloader
