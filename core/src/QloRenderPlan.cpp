#include "QloRenderPlan.h"

#include "QloFiles.h"
#include "QloMatch.h"
#include "QloSettings.h"

#include <cmath>

double bestBpmMultiple(double loopBpm, double hostBpm)
{
    // Written so that NaN fails every comparison and takes the fallback.
    if (!(hostBpm >= 10.0))
        return loopBpm;
    if (!(loopBpm >= 10.0))
        return hostBpm;

    double b = hostBpm;
    if (loopBpm >= b)
    {
        while (std::abs(2.0 * b - loopBpm) < std::abs(b - loopBpm))
            b *= 2.0;
    }
    else
    {
        while (std::abs(0.5 * b - loopBpm) < std::abs(b - loopBpm))
            b *= 0.5;
    }
    return b;
}

namespace qlo
{
int effectiveShift(const QloMatch& match)
{
    // A loop moved towards the user's key that cannot be transposed plays untransposed.
    if (match.transposed && !match.tuned)
        return 0;
    // Converting a value outside int's range is undefined; no real transposition comes near it.
    const double whole = std::trunc(match.semitones);
    if (!(std::abs(whole) <= 1.0e6))
        return 0;
    return static_cast<int>(whole);
}

double renderTempo(double loopBpm, double hostTempo, bool autoMultiplyBpm)
{
    return autoMultiplyBpm ? bestBpmMultiple(loopBpm, hostTempo) : hostTempo;
}

RenderPlan renderPlan(const QloMatch& match, double hostTempo, bool autoMultiplyBpm)
{
    RenderPlan plan;
    plan.tempo = renderTempo(match.bpm, hostTempo, autoMultiplyBpm);
    plan.semitones = static_cast<double>(effectiveShift(match));
    plan.fileName = makeDragTargetFileName(match.trackTitle, plan.tempo, match.semitones);
    return plan;
}

RenderPlan renderPlan(const QloMatch& match, double hostTempo, const QloSettings& settings)
{
    return renderPlan(match, hostTempo,
                      settings.properties.getBoolValue(QloSettings::Keys::autoMultiplyBpm, true));
}
} // namespace qlo
