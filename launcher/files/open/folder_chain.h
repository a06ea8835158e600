#pragma once
// The folders on the way from an open root down to the one a walk is in, for walks of any depth
// with few descriptors: only the deepest ones stay open, and a shallower one that was closed is
// opened again when the walk comes back up to it: through ".." of the folder it leaves (one call
// whatever the depth), or else by name from the root, never through a link; either way only when
// it is still the very folder it was (same device and inode).

#include <QByteArray>
#include <QString>

#include <deque>

#include <sys/types.h>

#include "launcher/files/open/folder.h"

namespace files {

class FolderChain {
public:
    // root stays the caller's and must outlive the chain. The chain keeps as many folders open
    // as the descriptors free now allow (FoldersToKeepOpen).
    explicit FolderChain(const Folder& root);

    // Folders below the root on the way (0: the walk is in the root itself).
    size_t depth() const { return levels_.size(); }

    // Goes down into folder, opened without following a link from Deepest() as name.
    void Push(Folder folder, const QByteArray& name);
    // Goes back up one level.
    void Pop();

    // The deepest folder, open. A closed one is opened again first; when that fails (a folder
    // on the way was moved or swapped meanwhile, or no descriptor is left) the chain is cut
    // back above the folder that failed, *error says why, and null is returned: the caller
    // looks at depth() and goes on from there.
    const Folder* Deepest(QString* error);

private:
    struct Level {
        Folder folder;  // invalid while closed
        QByteArray name;
        dev_t device = 0;
        ino_t inode = 0;
    };
    bool Reopen(QString* error);
    QString PathTo(size_t count) const;

    const Folder& root_;
    const size_t open_levels_;  // folders below the root held open at once
    std::deque<Level> levels_;
    size_t first_open_ = 0;  // the shallowest level still open (levels_.size() when none is)
};

}  // namespace files
