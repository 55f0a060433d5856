// Keeps the platform libraries non-empty while a facility folder has no sources yet. Internal, so
// that the several libraries compiling it never define one name twice.
namespace velmor::platform_detail {
namespace {
[[maybe_unused]] int kLinked = 0;
}
}  // namespace velmor::platform_detail
