#pragma once
// Why the launcher stops short of its job and shows the failure dialog
// instead: the controller decides it, the window and the dialog show it.

// Each reason has its own line of text in the dialog (FailureText).
enum class FailureReason {
  kNetwork,            // the update failed on the network (the layout's own line)
  kClientNotStarted,   // the update is done or not needed, but the client cannot be started
  kUpdaterNotStarted,  // the updater copy cannot be written or started
  kFolderNotWritable,  // an update is due and the install folder cannot be written
  kPathTooLong,        // the install path is longer than the launcher can work with
};
