#pragma once

#include <memory>
#include <string>

namespace km {

// What the program asks of the hiding engine. Paths are byte strings exactly
// as the filesystem holds them (no encoding is assumed). A `false` result is
// an ordinary answer ("not done"), never an error; a failure of the
// operating system raises km::SystemError naming the path and the reason.
class IShroudwareAx {
public:
    virtual ~IShroudwareAx() = default;

    // Binds the item list of `applicationId`; false when no engine can serve it.
    virtual bool SetCurrentHidingEngine(const std::string& applicationId) = 0;

    virtual bool ClearWhiteAppList() = 0;
    virtual bool AddCurProcessToWhiteAppList() = 0;
    virtual int GetWhiteAppListCount() = 0;
    // The allowed program at `index`: the full path of its executable.
    virtual bool GetWhiteAppListItem(int index, std::string& item) = 0;

    virtual bool EnableHiding() = 0;
    virtual bool IsHidingEnabled() = 0;

    // Number of items; cheap, read at every repaint of the list.
    virtual int Count() = 0;
    virtual bool GetItemFile(int index, std::string& path) = 0;
    virtual bool GetItemState(int index, bool& locked) = 0;
    virtual bool SetItemState(int index, bool locked) = 0;

    // Locks `path` and appends it as item Count()-1.
    virtual bool HideFile(const std::string& path) = 0;
    // Reveals the item with this path and removes it from the list.
    virtual bool UnhideFile(const std::string& path) = 0;
    // Reveals and removes every item; true only when all were revealed.
    virtual bool UnhideAllFiles() = 0;
};

// The Linux engine keeping its list and store under `dataFolder`.
std::unique_ptr<IShroudwareAx> createShroudware(const std::string& dataFolder);

}  // namespace km
