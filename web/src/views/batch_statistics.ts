// The counts of the batch statistics bar, by display category.
import type { RecentPhotoRecord } from '../receipts/recent_photo_record';
import { display_category } from './recent_photo_display';

export interface BatchStatistics {
  batchName: string;
  totalCount: number;
  validCount: number;
  duplicateCount: number;
  suspectCount: number;
  garbageCount: number;
}

export function batch_statistics(batchName: string, records: readonly RecentPhotoRecord[]): BatchStatistics {
  const stats: BatchStatistics = {
    batchName, totalCount: records.length, validCount: 0, duplicateCount: 0, suspectCount: 0, garbageCount: 0,
  };
  for (const record of records) {
    switch (display_category(record)) {
      case 'valid': stats.validCount += 1; break;
      case 'duplicate': stats.duplicateCount += 1; break;
      case 'suspect': stats.suspectCount += 1; break;
      case 'garbage': stats.garbageCount += 1; break;
      default: break;
    }
  }
  return stats;
}
