#pragma once
// The matcher's states by name (QloMatcher::State): a header of its own so that the views,
// which sit below the matcher, can name them. The values are the numbers the logs show.

enum class QloMatcherState : int
{
    idle = 0,
    matching = 1,
    resultsReady = 2,
    issue = 3
};
