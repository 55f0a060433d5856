// Keeps the platform libraries non-empty while a facility folder has no sources yet.
namespace velmor::platform_detail {
int kLinked = 0;
}
