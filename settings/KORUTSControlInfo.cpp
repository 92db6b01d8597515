#include "settings/KORUTSControlInfo.h"

#include <algorithm>

namespace {

// Both records share their first seven fields. They may come from another
// binary, so null texts and a negative count are read as "nothing".
template <typename Record>
void CopyCommonFields(const Record& record, KORUTSControlInfo& info)
{
    info.name = record.name ? record.name : "";
    info.firstValue = record.firstValue;
    info.secondValue = record.secondValue;
    info.type = record.type;
    info.labels.clear();
    if (record.labels) {
        const size_t count = static_cast<size_t>(std::max<int32_t>(record.labelCount, 0));
        info.labels.resize(count);
        for (size_t i = 0; i < count; ++i) {
            info.labels[i] = record.labels[i] ? record.labels[i] : "";
        }
    }
}

}  // namespace

void KORUTSControlInfo::AssignFromDescriptor(const ControlDescriptor& record)
{
    CopyCommonFields(record, *this);
    scale = record.scale;
}

void KORUTSControlInfo::AssignFromTechDescriptor(const TechControlInfo& record)
{
    CopyCommonFields(record, *this);
    // Type 2 controls are percentages.
    scale = record.type == 2 ? 100.0f : 1.0f;
}

void KORUTSControlInfo::SetName(const std::string& newName)
{
    name = newName;
}
