// The columns of the window's share table, left to right.
#pragma once

enum column { status_column, priority_column, name_column, lender_id_column, last_use_column, column_count };
