#pragma once

// How a hide puts its groups right. Retrieval reads only the residues of the
// groups, so both ways write records that read the same.
enum class EEmbedding {
    // An exchange may join any two neighbouring values and a group put right
    // alone changes one sample on its own: the histogram of all values moves
    // with every single change, and an exchange between two classes moves
    // the histogram of each. Kept so the two ways can be compared.
    AnyPair,
    // An exchange joins two samples of one class that is not conspicuous, and
    // every single change is paired with the opposite change of a sample that
    // no group of the record holds, of the same class.
    SameClass,
};
