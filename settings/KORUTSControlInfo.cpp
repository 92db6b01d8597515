#include "settings/KORUTSControlInfo.h"

#include <algorithm>
#include <exception>

#include "settings/DebugTrace.h"

namespace {

// Far above any real control; a larger count is an odd answer of the other
// binary and would otherwise size the label list without limit.
constexpr int32_t kMaxLabels = 4096;

// Both records share their first seven fields. They may come from another
// binary, so null texts and a negative count are read as "nothing", and a
// count above kMaxLabels is cut to it (traced). No exception leaves.
template <typename Record>
void CopyCommonFields(const Record& record, KORUTSControlInfo& info) {
    info.name = record.name ? record.name : "";
    info.firstValue = record.firstValue;
    info.secondValue = record.secondValue;
    info.type = record.type;
    info.labels.clear();
    if (record.labels) {
        int32_t count = std::max<int32_t>(record.labelCount, 0);
        if (count > kMaxLabels) {
            DebugTrace(KOR_TRACE_SITE("KORUTSControlInfo::AssignFromTechDescriptor"),
                       "KORUTSControlInfo: label count %d of control %s cut to %d.\n", record.labelCount,
                       info.name.c_str(), kMaxLabels);
            count = kMaxLabels;
        }
        try {
            info.labels.resize(static_cast<size_t>(count));
            for (size_t i = 0; i < info.labels.size(); ++i) {
                info.labels[i] = record.labels[i] ? record.labels[i] : "";
            }
        } catch (const std::exception&) {
            info.labels.clear();
        }
    }
}

}  // namespace

void KORUTSControlInfo::AssignFromDescriptor(const ControlDescriptor& record) {
    CopyCommonFields(record, *this);
    scale = record.scale;
}

void KORUTSControlInfo::AssignFromTechDescriptor(const TechControlInfo& record) {
    CopyCommonFields(record, *this);
    // Type 2 controls are percentages.
    scale = record.type == 2 ? 100.0f : 1.0f;
}

void KORUTSControlInfo::SetName(const std::string& newName) { name = newName; }
