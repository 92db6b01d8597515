#pragma once
// Configuration texts built in code for the tests and benchmarks: a document
// around its modes, one operating mode around its chains, and the chain set
// of a gain and a 64-frame block process in every layout. Header-only.

#include <string>

namespace configxml {

inline std::string ModeXml(const std::string& mode, const std::string& speakerType, const std::string& content,
                           const std::string& attributes = "") {
    return "<operating_mode" + attributes + "><control name=\"VELQ3-Operating Mode\">" + mode +
           "</control><control name=\"VELQ3-Speaker Type\">" + speakerType + "</control>" + content +
           "</operating_mode>";
}

inline std::string ConfigXml(const std::string& modes, const std::string& properties = "") {
    return "<?xml version=\"1.0\"?>\n<kor_configuration><properties><control name=\"Product Name\">Korvo</control>" +
           properties + "</properties>" + modes + "</kor_configuration>\n";
}

// "KOR Gain" at the given gain, then "KOR Block64", for stereo, 5.1 and 7.1.
inline std::string GainBlockChains(const std::string& gain) {
    std::string chains;
    for (const char* layout : {"Stereo", "5.1 Surround", "7.1 Surround"}) {
        chains += std::string("<chain input=\"") + layout + "\" output=\"" + layout +
                  "\"><process tech_id=\"KOR Gain\" instance_id=\"g\"/><process tech_id=\"KOR Block64\"/>"
                  "<control name=\"g:Gain\">" +
                  gain + "</control></chain>";
    }
    return chains;
}

}  // namespace configxml
