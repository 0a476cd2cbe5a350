// A short walk through the engine for `make run` on a machine without the
// desktop program: a generated photograph gets a message hidden in it under a
// password, and the message is read back with the right and a wrong password.
#include <cstdio>
#include <string>

#include "carrier/CarrierFile.h"
#include "base/EngineException.h"
#include "ops/HideJob.h"
#include "ops/RetrieveJob.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

// Hides, then retrieves three times. The two retrieves expected to fail have their own catch for
// CEngineException, so the walk goes on after each; whatever else is thrown reaches the outer
// catch and makes the exit code 1.
int main() {
    try {
        const CTempDir dir;
        const std::string strPhoto = dir.Path("photo.jpg");
        const std::string strOutput = dir.Path("photo_new.jpg");
        const std::string strMessage = dir.Path("note.txt");
        const std::string strText = "The key is under the third flowerpot.\nDo not tell anyone.";
        const std::string strPassword = "demo password";

        STestJpegOptions options;
        options.nWidth = 640;
        options.nHeight = 480;
        WriteTestJpeg(strPhoto, options);
        WriteFileBytes(strMessage, strText);
        // Only width and height are set above, so the sampling and quality named here are fixed
        // text that must be kept in step with the defaults of STestJpegOptions.
        std::printf("Made a 640 x 480 photograph (4:2:0, quality 90): %s\n", strPhoto.c_str());

        CHideJob job;
        job.Prepare(strPhoto, strMessage, strPassword);
        job.Run(strOutput);
        // A reference, not a copy, so the figures are printed before the job is released.
        const CHideStatistics& statistics = job.GetStatistics();
        std::printf("Hid %zu bytes under the password \"%s\" in %s\n", strText.size(), strPassword.c_str(),
                    strOutput.c_str());
        std::printf(
            "  %u samples, %u groups carry the record, %u needed a change: %u exchanges, %u single steps\n",
            statistics.m_nSamples, statistics.m_nGroups, statistics.m_nGroupsChanged, statistics.m_nExchanges,
            statistics.m_nSingleChanges);
        job.Release();

        // A new job that gets only the output path and the password, so nothing is carried over
        // from the hide in memory.
        const std::unique_ptr<CPayload> pPayload = CRetrieveJob(strOutput, strPassword).Run();
        // The message is printed by its length, since its bytes need not end in a null; the
        // precision argument of %.*s must be an int.
        std::printf("Retrieved \"%s\" with the right password:\n%.*s\n", pPayload->GetFileName().c_str(),
                    static_cast<int>(pPayload->GetMessage().size()),
                    reinterpret_cast<const char*>(pPayload->GetMessage().data()));
        try {
            // Differs from the right password only in its capital D.
            CRetrieveJob(strOutput, "Demo password").Run();
        } catch (const CEngineException& e) {
            std::printf("With the password \"Demo password\": %s\n", e.GetText());
        }
        try {
            // The right password this time, but on the input photograph, as the hide wrote its
            // result to strOutput.
            CRetrieveJob(strPhoto, strPassword).Run();
        } catch (const CEngineException& e) {
            std::printf("From the original photograph: %s\n", e.GetText());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
