#pragma once
// What the background-work model needs of the helper link: the work verbs of the link's table,
// each request and reply typed. The app's LinkWorkHelper forwards to VelmorHelperLink; tests hand
// in a fake that holds each request until it answers. Main thread only; every completion is called
// once, on the main thread.

#include <functional>
#include <string>

#include "shared/core/Status.h"
#include "shared/work/WorkCheckWire.h"
#include "shared/work/WorkDriveWire.h"
#include "shared/work/WorkListWire.h"
#include "shared/work/WorkPieceWire.h"
#include "shared/work/WorkPlanWire.h"
#include "shared/work/WorkStartWire.h"

namespace velmor {

class VelmorHelperLink;

class WorkHelperLink {
public:
    // The typed reply, or the sentence the person reads: the helper's refusal, or why none came.
    template <typename Reply>
    using Answer = Result<Reply, std::string>;
    template <typename Reply>
    using Done = std::function<void(Answer<Reply>)>;
    // A verb whose ok reply carries nothing.
    struct Taken {};

    virtual ~WorkHelperLink() = default;
    virtual void check(const WorkCheckWire& check, Done<WorkPlanWire> done) = 0;
    virtual void start(const WorkStartWire& start, Done<Taken> done) = 0;
    virtual void list(Done<WorkListWire> done) = 0;
    // "work-reopen" when `again`, else "work-drive".
    virtual void drive(const WorkPieceWire& piece, bool again, Done<WorkDriveWire> done) = 0;
    virtual void looked(const WorkPieceWire& piece, Done<Taken> done) = 0;
    virtual void fresh(Done<Taken> done) = 0;
};

class LinkWorkHelper final : public WorkHelperLink {
public:
    explicit LinkWorkHelper(VelmorHelperLink& link) : m_link(link) {}
    void check(const WorkCheckWire& check, Done<WorkPlanWire> done) override;
    void start(const WorkStartWire& start, Done<Taken> done) override;
    void list(Done<WorkListWire> done) override;
    void drive(const WorkPieceWire& piece, bool again, Done<WorkDriveWire> done) override;
    void looked(const WorkPieceWire& piece, Done<Taken> done) override;
    void fresh(Done<Taken> done) override;

    // An ok reply that does not read, and a refusal without its own sentence.
    static constexpr const char* kNotDone = "The helper did not do that.";

private:
    VelmorHelperLink& m_link;
};

}  // namespace velmor
