#pragma once
// SHA-256 over data that arrives in pieces (a download, a file read in blocks).
#include <memory>
#include <string>
#include <string_view>

namespace velkor {

class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(std::string_view data);
    // The digest of everything given so far, as 64 lower-case hex digits; ends the stream.
    std::string finishHex();

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

}  // namespace velkor
