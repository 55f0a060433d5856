/*
 * Puts the store's visible needs and the number of ring decisions into one sentence and adds it to
 * the timeline.
 */
#include "Velmor/summary/VelmorMorningLine.h"

#include "Velmor/summary/VelmorLetter.h"
#include "Velmor/summary/VelmorStore.h"
#include "Velmor/summary/VelmorTimeline.h"
#include "shared/time/WireDate.h"

namespace velmor::VelmorMorningLine {

void add(const VelmorStore& store, VelmorTimeline& timeline, std::chrono::system_clock::time_point now) {
    const auto& forYou = store.forYou();
    if (!forYou) return;
    // The put-off count is given as 0, so without visible needs the text never mentions things put
    // off.
    const std::string sentence =
        VelmorLetter::sentence(store.visibleNeeds(now), forYou->ringDecisions().size(), 0);
    timeline.add(VelmorTimelineLine::Kind::Morning, sentence, "morning-" + wire::dayKey(now), now);
}

}  // namespace velmor::VelmorMorningLine
