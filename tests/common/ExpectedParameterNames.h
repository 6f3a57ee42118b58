#pragma once

// The display names hosts must show for the 21 parameters, in host order.
inline constexpr const char* expectedParameterNames[21] = {"Cutoff L",
                                                           "Resonance L",
                                                           "Cutoff R",
                                                           "Resonance R",
                                                           "Sensitivity",
                                                           "Attack",
                                                           "Release",
                                                           "Env Sweep",
                                                           "LFO Depth",
                                                           "LFO Rate",
                                                           "Input Drive",
                                                           "Dry / Wet",
                                                           "Test Riff",
                                                           "Output",
                                                           "Stereo Link L/R",
                                                           "Link Invert (Anti-Phase R)",
                                                           "VCA IN (SSM2024 Class-A)",
                                                           "Schmitt Gate Mode",
                                                           "LFO Wave",
                                                           "Oversampling",
                                                           "2045 Engine"};
