// Candidates: the command under each combination of parameter values, so
// that one invocation measures them all side by side and judges them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "model/settings.h"
#include "platform/platform.h"

// One combination: a value for every list, in the lists' order.
struct Candidate {
  std::vector<Text> names;
  std::vector<Text> values;
};

// The lists' product, the last list varying fastest; one candidate
// without values when there are no lists.
std::vector<Candidate> candidatesOf(const std::vector<ParameterList>& lists);

// The word with every {NAME} of the candidate replaced by its value, in
// one pass: a value is never read again for names. Braces around any
// other text stay as typed, so the shell's own ${HOME} or a JSON body
// passes through untouched.
Text substituteParameters(const Text& word, const Candidate& candidate);

// "{cc=clang}", "{cc=clang opt=2}"; empty without values. UTF-8.
std::string candidateName(const Candidate& candidate);

// Reads "V1,V2,...": false for an empty value, or a value given twice.
bool readParameterValues(const Text& list, std::vector<Text>* values);

// A parameter's name: letters, digits and '_', not empty.
bool isParameterName(const Text& name);
