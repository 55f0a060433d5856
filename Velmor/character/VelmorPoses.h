#pragma once
// The pose function of each mood: writes channels, face and colours of a fresh pose for the pose
// clock t and, where the mood has a rhythm of its own, the time in mood s.

#include "Velmor/character/VelmorMood.h"
#include "Velmor/character/VelmorPose.h"

namespace velmor::VelmorPoses {

void liquid(VelmorPose& p, double t, double s);
void thinking(VelmorPose& p, double t, double s);
void done(VelmorPose& p, double t, double s);
void urgent(VelmorPose& p, double t);
void sleep(VelmorPose& p, double t, double s);
void apply(VelmorMood mood, VelmorPose& p, double t, double s);

// The 0.18 s blink pulse of period P at phase u.
double blinkPulse(double u, double P);

}  // namespace velmor::VelmorPoses
