// Texts as users type them in the code pages most tables are written in:
// the fixtures of the code-page guess and of recoding.
#pragma once

#include <string>
#include <vector>

namespace kvfixture {

struct CodePageTexts {
    const char *code_page;  // iconv name
    std::vector<std::string> texts;
};

inline const std::vector<CodePageTexts> &code_page_texts() {
    static const std::vector<CodePageTexts> tables = {
        {"CP437",
         {"Preis 50¢ oder 100¥", "Widerstand 10Ω ±5%", "Café Müller", "Größe ½ Zoll",
          "α-Strahlung"}},
        {"CP850",
         {"São Paulo", "ÉCOLE NORMALE", "Ørsted", "Fußgängerzone", "João Gonçalves", "Ça va"}},
        {"CP866",
         {"Москва, улица Ленина", "Иванов Иван", "ВЫПИСКА",
          "Съешь же ещё этих мягких французских булок"}},
        {"WINDOWS-1250",
         {"Příliš žluťoučký kůň úpěl ďábelské ódy", "Łódź", "Zażółć gęślą jaźń", "Dvořák"}},
        {"WINDOWS-1251",
         {"Москва, улица Ленина", "Иванов Иван", "ООО Ромашка",
          "Съешь же ещё этих мягких французских булок, да выпей чаю"}},
        {"WINDOWS-1252",
         {"Café crème", "España mañana", "garçon à la française", "Smørrebrød", "naïve façade",
          "€ 12,50"}},
    };
    return tables;
}

}  // namespace kvfixture
