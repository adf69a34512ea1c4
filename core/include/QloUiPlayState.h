#pragma once
// The play state a result row shows.
namespace qlo
{
enum class UiPlayState : int
{
    stopped = 0,
    loading = 1,
    playing = 2
};
} // namespace qlo
