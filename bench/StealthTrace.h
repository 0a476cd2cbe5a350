#pragma once

#include <string>
#include <vector>

class CTempDir;

// Hides messages of 0.05, 0.1 and 0.2 bits per nonzero AC coefficient in each
// photo as a sealed record of version 3 and of version 4, and prints side by
// side what each changed: record bits, changes in the salt and in the coded
// part, changes per coded bit against the binary bound at the coded part's
// rate, DC changes, the share of changes in the smoothest quarter of the
// blocks and the cost spent. Beside version 4 it prints the floor of any
// embedding with the record's own costs over the same coded samples and bits
// (the payload-limited sender's change probabilities): its expected changes
// against the binary bound, its expected cost, and the code's cost against
// that floor. Work files go into dir.
void RunStealthTrace(const std::vector<std::string>& photos, const CTempDir& dir);
