// A small catalogue of the web host for validating a data set, and a fake card
// that holds the data set's check files and aerial data: the answers and card
// files the map-data tests and the scenario share.
//
// The chosen entry names data set QN_DS of service version 1101 with the
// application set QN_APP; its map list links the aerial set AERO_NEW and the
// aerial-modelling set AMODEL. The card's mapdatainfo.bin names 5.12.0030, for
// which the service assigns the data set QN_OLD of 1001, whose check set is
// QN_CHK and whose aerial set is AERO_NEW as well.
#pragma once

#include <string>
#include <vector>

#include "common/service/ParserRecords.h"
#include "tests/support/local_service.h"
#include "tests/support/temp_dir.h"

namespace velor::testing::catalogue {

inline constexpr const char* kMapList = "/_Menu/Datadeck/_Vomel/1101/MAP/QN_DS.xml";
inline constexpr const char* kAerialList = "/_Menu/Datadeck/_Vomel/1101/MAP/AERO_NEW.xml";
inline constexpr const char* kModelList = "/_Menu/Datadeck/_Vomel/1101/MAP/AMODEL.xml";
inline constexpr const char* kContentsPage = "/_Menu/Datadeck/Note/GetContentsDownInfo.asp";
inline constexpr const char* kDataSetPage = "/_Menu/Datadeck/Note/GetDataSet.asp";
inline constexpr const char* kCardDataSetList = "/_Menu/Datadeck/_Vomel/1001/MAP/QN_OLD.xml";
inline constexpr const char* kCheckList = "/_Menu/Datadeck/_Vomel/1001/MAP/QN_CHK.xml";
inline constexpr const char* kAppList = "/_Menu/Datadeck/_Vomel/1101/APP/QN_APP.xml";

// The version entry that names the catalogue's data set.
_VERSIONINFO Entry();
// The chosen product: QN700, takes aerial data, no fuel prices.
_NAVILIST Product();

// Puts every answer of the catalogue on the service (one dashcam application).
void Serve(LocalService& service);
// The dashcam application answer with applications of these names.
std::string DashcamApps(const std::vector<std::string>& names);

// The card's files below its application folder (card relative to dir):
// mapdatainfo.bin, the check files and the aerial files, each complete.
void WriteCard(const TempDir& dir, const std::string& card, const std::string& app_folder = "V3DS");

}  // namespace velor::testing::catalogue
