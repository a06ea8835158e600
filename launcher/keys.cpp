#include "launcher/keys.h"

namespace keys {

QStringList Defaults(int row) {
    QStringList names;
    if (row < 0 || row >= static_cast<int>(kActionList.size())) return names;
    const Action& action = kActionList[static_cast<size_t>(row)];
    names << QString::fromUtf8(action.key);
    if (*action.alternative) names << QString::fromUtf8(action.alternative);
    return names;
}

}  // namespace keys
