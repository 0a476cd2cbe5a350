#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "carrier/CarrierFile.h"

// A carrier held in memory with the JPEG carrier's parameters (groups of
// three, parity, neighbours at distance one) and its sample values, so a test
// can lay out exactly the groups it needs without going through a file.
class CValueCarrier : public CCarrierFile {
public:
    explicit CValueCarrier(std::vector<int16_t> values);

    uint32_t GetSampleCount() const override { return static_cast<uint32_t>(m_values.size()); }
    std::unique_ptr<CSampleValue> GetSampleValue(uint32_t nSample) const override;
    void SetSampleValue(uint32_t nSample, const CSampleValue& value) override;
    uint8_t GetSampleResidue(uint32_t nSample) const override;
    int32_t GetSampleInteger(uint32_t nSample) const override { return m_values[nSample]; }
    // Nothing is ever written to a file.
    bool IsWrittenIn(const std::string&) const override { return false; }

    const std::vector<int16_t>& GetValues() const { return m_values; }

    // Sample classes: every sample is of class 0 until classes are given, one
    // per sample; nConspicuous names the one conspicuous class, if any.
    void SetClasses(std::vector<uint32_t> classes, uint32_t nConspicuous = UINT32_MAX) {
        m_classes = std::move(classes);
        m_nConspicuous = nConspicuous;
    }
    uint32_t GetSampleClass(uint32_t nSample) const override {
        return m_classes.empty() ? 0 : m_classes[nSample];
    }
    bool IsConspicuousClass(uint32_t nClass) const override { return nClass == m_nConspicuous; }

    // Values for nTotal samples in which the samples that the selection order
    // puts in group g hold groups[g]; every other sample holds nFiller.
    static std::vector<int16_t> LayOutGroups(uint32_t nTotal, const std::vector<std::vector<int16_t>>& groups,
                                             int16_t nFiller = 1000);

private:
    std::vector<int16_t> m_values;
    std::vector<uint32_t> m_classes;
    uint32_t m_nConspicuous = UINT32_MAX;
};
