// Holds that tests put into the product's windows between two steps (a
// folder listed, then its entries acted on; a shortcut's folder opened, then
// the shortcut deleted; apps.txt read, then deleted), so that a test can
// change the machine at exactly the moment a race would, and show that
// nothing it does there is followed.
//
// Code with such a window calls Reached with the point's name and the path it
// is at. Two kinds of test set a hold; without either, Reached does nothing:
//   - a test program (run in-process) sets a hook with SetHook;
//   - a test running a whole program sets the environment variable
//     ZARVO_TEST_HOLD to a folder. At a point `point`, a run that finds the
//     file "<folder>\<point>.hold" creates "<folder>\<point>.reached" and
//     waits until the hold file is gone (at most ten minutes), then goes on.
#pragma once

#include <functional>
#include <string_view>

namespace testhold {

// Points named by the code that reaches them.
inline constexpr std::string_view kListed = "listed";      // a folder was listed; path: the folder
inline constexpr std::string_view kRemoving = "removing";  // about to delete; path: what is deleted
inline constexpr std::string_view kAppsRead = "apps-read"; // apps.txt was read; path: its folder
inline constexpr std::string_view kRestoring = "restoring";  // a file was judged, not read yet; path: the file
inline constexpr std::string_view kWriting = "writing";    // about to write a file's new copy; path: the file
inline constexpr std::string_view kRenaming = "renaming";  // a new copy about to be put in place; path: the file
inline constexpr std::string_view kRenamed = "renamed";    // a new copy was put in place; path: the file

using Hook = std::function<void(std::string_view point, std::string_view path)>;

// Sets the hook called by Reached (an empty one removes it). Test programs
// call it once at their start, before the code under test runs.
void SetHook(Hook hook);

// Calls the hook when one is set, with the point and the path (display form:
// C:\x\y), else holds as ZARVO_TEST_HOLD says; returns when the hold ends.
// Never fails: a reached file that cannot be written is passed over (the
// test then waits in vain).
void Reached(std::string_view point, std::string_view path);

}  // namespace testhold
