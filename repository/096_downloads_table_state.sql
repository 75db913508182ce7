-- Downloads a page offers, the session state of table regions, and the conditions of
-- report templates.

-- One file download of a page, chosen by the request name: its statement returns the
-- file in the first row.
create table if not exists page.t_page_downloads (
    id                  uuid primary key default gen_random_uuid(),
    id_page             uuid not null references page.t_pages (id) on delete cascade,
    request_name        text not null,
    source              text,
    source_input        text[],
    file_name_column    text,
    file_content_column text,
    mime_type_column    text,
    content_disposition text,
    id_source           integer,
    named_binds         boolean,
    unique (id_page, request_name)
);

-- Filter and highlight conditions of a report template or of a session's working copy.
create table if not exists cmp.t_report_conditions (
    id             uuid primary key default gen_random_uuid(),
    id_report      uuid references cmp.t_saved_reports (id) on delete cascade,
    name           text,
    column_name    text,
    condition_type text,
    operator       text,
    value1         text,
    value2         text,
    highlight_type text,
    bg_color       text,
    font_color     text,
    active         boolean,
    highlight_seq  integer
);
create index if not exists t_report_conditions_report on cmp.t_report_conditions (id_report);

-- A table region's state lives in the session's value row of the region (no name,
-- id_item the region): an hstore with "pagination" (rows to skip) and "sort"
-- ("column:direction").
create or replace procedure cmp.p_set_table_state(p_id_region uuid, p_id_session bigint, p_key text, p_value text)
language plpgsql as $$
begin
    update app.t_session_values v
       set item_value = case when p_value is null then (coalesce(v.item_value, '')::hstore - p_key)::text
                             else (coalesce(v.item_value, '')::hstore || hstore(p_key, p_value))::text end
     where v.id_session = p_id_session and v.id_item = p_id_region and v.item_name is null;
    if not found and p_value is not null then
        insert into app.t_session_values (id_session, item_name, item_value, id_item)
        values (p_id_session, null, hstore(p_key, p_value)::text, p_id_region);
    end if;
end;
$$;

-- Sorting by a column in a direction; no column (NULL) removes the sort.
create or replace procedure cmp.p_set_table_sort(p_id_region uuid, p_id_session bigint, p_column text, p_order text)
language plpgsql as $$
begin
    call cmp.p_set_table_state(p_id_region, p_id_session, 'sort',
                               case when p_column is null then null
                                    else p_column || ':' || coalesce(p_order, 'ASC') end);
end;
$$;

-- The rows to skip; NULL or a text that is no number starts at the first row.
create or replace procedure cmp.p_set_table_pagination(p_id_region uuid, p_id_session bigint, p_value text)
language plpgsql as $$
begin
    call cmp.p_set_table_state(p_id_region, p_id_session, 'pagination',
                               case when p_value ~ '^[0-9]+$' then p_value else '0' end);
end;
$$;

-- Deletes the condition `p_uid` of the report `p_id_report`, and only from that
-- report: a condition id alone names no report the caller may change.
create or replace procedure cmp.p_delete_report_condition(p_id_region uuid, p_id_report uuid, p_uid uuid)
language sql as $$
    delete from cmp.t_report_conditions c
     where c.id = p_uid
       and c.id_report = p_id_report
       and exists (select 1 from cmp.t_saved_reports s where s.id = p_id_report and s.id_region = p_id_region);
$$;
