// The events of the diagnosis service: each carries one record.
#pragma once

#include "communication/carcom/diagnosis/interfaces/errorMemory/enums/errorState.h"
#include "communication/carcom/diagnosis/interfaces/general/C_CodingInformation.h"
#include "communication/carcom/diagnosis/interfaces/general/C_VehicleConfiguration.h"
#include "communication/carcom/diagnosis/interfaces/media/C_DiagRequest_AdaptionDataMedia.h"
#include "communication/carcom/diagnosis/interfaces/media/C_DiagResponse_MeasurementDataMedia.h"
#include "communication/event/QrnTemplateEvent.h"

namespace qrn { namespace carcom { namespace diagnosis { namespace interfaces {

// Error-memory entries the application reports on.
constexpr uint32_t ERROR_STATE_EVENT_A = 0x08030840;
constexpr uint32_t ERROR_STATE_EVENT_B = 0x08030846;

// These are aliases, not new classes: the record type alone tells the events apart, and two
// aliases of the same record would be one type to the compiler.
typedef communication::event::QrnTemplateEvent1<general::C_CodingInformation> CodingInformationEvent;
typedef communication::event::QrnTemplateEvent1<general::C_VehicleConfiguration> VehicleConfigurationEvent;
// This record has no include of its own here; it arrives through the headers above, so removing
// one of them can break the alias.
typedef communication::event::QrnTemplateEvent1<media::C_DiagRequest_MeasurementDataMedia> MeasurementRequestEvent;
typedef communication::event::QrnTemplateEvent1<media::C_DiagResponse_MeasurementDataMedia> MeasurementResponseEvent;
typedef communication::event::QrnTemplateEvent1<media::C_DiagRequest_AdaptionDataMedia> AdaptionRequestEvent;
typedef communication::event::QrnTemplateEvent1<media::C_DiagResponse_AdaptionDataMedia> AdaptionResponseEvent;
// The payload is a bare enum without an EVENT_ID constant, so the type does not show which of the
// two ids above an event carries.
typedef communication::event::QrnTemplateEvent1<errorMemory::enums::errorState> ErrorStateEvent;

}}}}
