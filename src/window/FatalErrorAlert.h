#pragma once

namespace tallowmere {

// Tells the user in a message box why the program stops itself (a store that
// cannot be saved, say) before it does: without it the window vanishes and
// only standard error says why.
class FatalErrorAlert {
public:
    FatalErrorAlert() = delete;
    // Once, on the main thread, after the application object exists.
    static void install();
};

}  // namespace tallowmere
