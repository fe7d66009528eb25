// Collects what an operation writes to a FILE* into a string.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace varnel::testing {

// open_memstream brings data_ and size_ up to date only on a flush or close, so text() flushes
// before copying. The destructor closes the stream first, since closing may still touch the
// buffer, and then frees it.
class StreamCapture {
  public:
    StreamCapture() : stream_(open_memstream(&data_, &size_)) {}
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;
    ~StreamCapture() {
        if (stream_)
            std::fclose(stream_);
        std::free(data_);
    }
    std::FILE* stream() { return stream_; }
    std::string text() {
        std::fflush(stream_);
        return std::string(data_ ? data_ : "", size_);
    }

  private:
    // Declared before stream_ so that these initialisers run before open_memstream stores into
    // them.
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

} // namespace varnel::testing
