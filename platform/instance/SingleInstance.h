#pragma once
// One running application per user. The first start listens on app.sock (mode 0600, peers
// checked with SO_PEERCRED); a later start hands its arguments (links, folders) to it and exits.
// Messages are the arguments separated by NUL bytes, at most kMaxMessageBytes, answered with one
// byte. The listener delivers on the thread that claimed (the main thread).

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmor {

class SingleInstance {
public:
    static constexpr std::size_t kMaxMessageBytes = 65536;
    enum class Role { Primary, Forwarded, Failed };
    using Handler = std::function<void(const std::vector<std::string>& args)>;

    virtual ~SingleInstance() = default;
    // Becomes the listener on `socketPath`, or forwards `args` to the one already listening.
    virtual Role claim(const std::string& socketPath, const std::vector<std::string>& args) = 0;
    virtual void setHandler(Handler handler) = 0;
};

std::unique_ptr<SingleInstance> makeSingleInstance();

}  // namespace velmor
