#include "platform/Platform.h"

namespace platform {
namespace {

// The channel of a run in this process: what it writes goes straight to the
// receiver.
class DirectChannel final : public WritableFile {
public:
    explicit DirectChannel(const std::function<void(std::string_view)>& receive)
        : receive_(receive) {}
    Status Append(std::string_view bytes) override {
        receive_(bytes);
        return Status::OK();
    }
    Status Sync() override { return Status::OK(); }
    Status Close() override { return Status::OK(); }

private:
    const std::function<void(std::string_view)>& receive_;
};

} // namespace

Status Env::RunAs(const Account&, const std::function<void(WritableFile&)>& work,
                  const std::function<void(std::string_view)>& receive) {
    DirectChannel channel(receive);
    work(channel);
    return Status::OK();
}

} // namespace platform
